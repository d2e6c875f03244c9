/**
 * \file db3.h
 * \brief The class interface: a DB3 object owns a table, up to seven of its
 * indexes and a record buffer, and offers the operations of <tabulo/tabulo.h>
 * as methods.
 *
 * \par Conventions
 * - Methods return 0 or a negative code of <tabulo/tabulo.h>; only the
 *   opening and creating paths of the engines store a code in __db_error,
 *   which ErrorNo() reports. Nothing throws.
 * - An object without a table (after DB3(), a failed open, Close()) answers
 *   -25 (`DB_ERR_NODESC`) to every method that needs one; GetData(name) then
 *   gives 0.0 and SetRecord does nothing. A null text argument gives -25 and
 *   touches nothing.
 * - key_buf, the index list, and fields, the field list, are those of
 *   DBSOPEN/DBCREAT (\ref lists). A tag longer than 8 characters, a null or
 *   over-long expression (99) or key type (10) gives -29 before anything is
 *   opened, closed or created. A null key_buf is an empty list.
 * - The record buffer holds RecordLength() + 1 bytes: the deletion flag,
 *   the fields as stored, one spare byte. Reads fill it, SetRecord and the
 *   field setters change it, Write, Modify and Rewrite store it.
 * - The current record (rec_no) is the one last reached by a read;
 *   Rewrite, Modify, Delete, Erase, Lock and Unlock act on it.
 * - Objects are not copyable: each owns its files and its buffer.
 * - Every method that reads or writes the files calls the flat function of
 *   its name on a handle of the object's own (the member handle), so that an
 *   object opened letting others write (#DB_OPEN_SHARED) works in steps as
 *   such a handle does (\ref sharing): two objects, or an object and a flat
 *   handle, may write one table at once, in one process or several. Begin(),
 *   Commit() and Rollback() are its transactions. Such an object's methods
 *   may also answer what the flat calls of a shared handle answer: -36 (the
 *   step lock not had within SetTimeout()), -93 (an index another writer
 *   left half-changed), -37 (a transaction outgrew TransactionLimit()).
 *
 * \par A first program
 * \code
 * const char* fields[] = {"ID", "C4", "NAME", "C20", NULL};
 * const char* keys[] = {"BYID", "ID", "C4U", NULL};
 * DB3 db("PEOPLE", fields, keys, DB_OPEN_SHARED);  // opened, or created when missing
 * if (!db) return db.ErrorNo();
 * db.SetData("ID", "P001");
 * db.SetData("NAME", "Smith");
 * db.Write();
 * char key[TABULO_KEY_MAX] = "P001", name[21];
 * if (db.ReadIndex("BYID", key) == 0) db.GetData("NAME", name);
 * \endcode
 * The destructor closes everything. examples/people/people.cpp is a complete
 * program.
 */
#ifndef TABULO_DB3_H
#define TABULO_DB3_H

#include "tabulo/tabulo.h"

#ifdef __cplusplus

#include <stdint.h>

/**
 * \brief A table with up to seven indexes and its own record buffer.
 *
 * The methods are those of the flat functions, on the object's buffer
 * instead of a caller's; where a method says no more, the flat function of
 * the same name tells the whole story (DBREADFIRST() for ReadFirst(), ...).
 * The members are the object's state, for reading; only the methods change
 * them.
 */
class TABULO_API DB3 {
public:
    /// \brief An object with no table: operator! gives 1 until Open or Creat
    /// succeeds.
    DB3() noexcept;
    /// \brief Open(database, key_buf, cntl); on failure the object is left
    /// without a table (also after -30) and ErrorNo() tells what the engines
    /// stored.
    /// \param database the table's name
    /// \param key_buf  the index list (\ref lists)
    /// \param cntl     the open mode (\ref open_modes), usually #DB_OPEN_SHARED
    DB3(const char* database, const char* const* key_buf, int16_t cntl) noexcept;
    /// \brief Opens, or creates what is missing.
    ///
    /// A missing table (-91) is created with empty indexes by Creat; a
    /// missing index file (-93) makes CreatNdx rebuild every index of the
    /// list before the table is opened again. Failure leaves no table.
    /// \param database the table's name
    /// \param fields   the field list (\ref lists) for a new table
    /// \param key_buf  the index list (\ref lists)
    /// \param cntl     the open mode (\ref open_modes), usually #DB_OPEN_SHARED
    DB3(const char* database, const char* const* fields, const char* const* key_buf,
        int16_t cntl) noexcept;
    /// \brief Closes the table and its indexes (writing cached index blocks),
    /// then releases the record buffer.
    ~DB3();
    DB3(const DB3&) = delete;
    DB3& operator=(const DB3&) = delete;

    /// \brief Whether the object has no table: `if (!db) ...`.
    /// \return 1 when the object has no table open, else 0.
    int16_t operator!() const noexcept;

    /// \brief Opens a table and the indexes of a list, as DBSOPEN().
    ///
    /// Opens the table (extension DBF added when missing) with the open mode
    /// cntl, then each index of the list as the file TAG.NDX in the table's
    /// directory. A table open already is closed first.
    /// \param database the table's name
    /// \param key_buf  the index list (\ref lists); only the tags are read
    /// \param cntl     the open mode (\ref open_modes), usually #DB_OPEN_SHARED
    /// \return 0; the engines' code (__db_error: -91 no table file, -93 no
    ///         index file, ...), everything closed; -30 at an eighth entry,
    ///         with the table and seven indexes left open; -13 without
    ///         memory for the record buffer. A cntl with the bit 0x8000
    ///         creates nothing: -91.
    int16_t Open(const char* database, const char* const* key_buf, int16_t cntl) noexcept;
    /// \brief Creates a table and an empty index for each entry, as DBCREAT().
    ///
    /// Creates the table from the field list (and its memo file for an M
    /// field) and an empty index for each entry of the list, truncating files
    /// of those names, and keeps them open for reading and writing.
    /// \param database the new table's name
    /// \param fields   the field list (\ref lists)
    /// \param key_buf  the index list (\ref lists)
    /// \return as Open; files made before a failure stay on disk.
    int16_t Creat(const char* database, const char* const* fields, const char* const* key_buf) noexcept;
    /// \brief Builds index files from an existing table, as DBCREATNDX().
    ///
    /// Builds every index of the list afresh from the live records, then
    /// closes everything: the object has no table afterwards. No limit on
    /// the list's length; a null list does nothing.
    /// \param database the table's name
    /// \param key_buf  the index list (\ref lists)
    /// \return the result of the last entry: 0, or the code of its creation,
    ///         of a key build or insertion (-5 a duplicate in a unique
    ///         index), or of the read that ended its scan. -13 without
    ///         memory for the scan buffer.
    int16_t CreatNdx(const char* database, const char* const* key_buf) noexcept;
    /// \brief Closes the table and the indexes, as DBCLOSE(); the record buffer
    /// stays for the next open. Failures of the closes are not reported.
    void Close() noexcept;

    /// \brief Reads the first live record of the index key_tag (DBREADFIRST()).
    /// \param key_tag the index's tag
    /// \return 0; -27 when no open index has that tag (nothing changed), -2
    ///         on an empty index or one of deleted records only.
    int16_t ReadFirst(const char* key_tag) noexcept;
    /// \brief Reads the record of the last entry of the index (DBREADLAST()).
    /// \param key_tag the index's tag
    /// \return 0; -4 with a deleted last record read; -27 no such tag; -2
    ///         an empty index.
    int16_t ReadLast(const char* key_tag) noexcept;
    /// \brief Looks key up in the index named key_tag (DBREADIDX()).
    ///
    /// A character key is filled with blanks or cut to the key length; for a
    /// numeric or date key every '/' and '-' is removed from key itself,
    /// then the text's number is the key. Text beyond 255 characters is
    /// ignored.
    /// \param key_tag the index's tag
    /// \param key     the search text, writable (#TABULO_KEY_MAX bytes hold any)
    /// \return 0 exact, -22 the next greater key's record read, -2 no such
    ///         key or greater (nothing read), -4 the record found is deleted
    ///         (read all the same), -27 no such tag.
    int16_t ReadIndex(const char* key_tag, char* key) noexcept;
    /// \brief Steps through the current index (the last one a read named) to
    /// the next live record (DBREADNEXT()).
    /// \return 0; -25 before any successful tag lookup, -2 past the end.
    int16_t ReadNext() noexcept;
    /// \brief Steps through the current index to the prior live record
    /// (DBREADPRIOR()).
    /// \return 0; -25 before any successful tag lookup, -3 before the start.
    int16_t ReadPrior() noexcept;

    /// \brief The field's value as text (DBGETDATA()).
    /// \param fieldname the field's name
    /// \param data      receives the text: width + 1 bytes for C and N, 11
    ///                  for D ("YYYY/MM/DD"), 2 for L, 4097 for M
    ///                  (#TABULO_FIELD_TEXT_MAX holds any)
    /// \return 0; -14 no such field; a memo field's read codes.
    int16_t GetData(const char* fieldname, char* data) noexcept;
    /// \brief The same as GetData(const char*, char*), into unsigned bytes.
    /// \param fieldname the field's name
    /// \param data      receives the text
    /// \return as GetData(const char*, char*).
    int16_t GetData(const char* fieldname, unsigned char* data) noexcept;
    /// \brief The field's text read as a number (leading blanks skipped, as
    /// far as it forms one): an N field its value, a D field its year, an L
    /// field 0.0.
    /// \param fieldname the field's name
    /// \return the number; 0.0 for any failure (no code is given).
    double GetData(const char* fieldname) noexcept;
    /// \brief Sets a field of the buffer from text, converted to its type and
    /// width (DBSETDATA()); a memo field's text is stored in the memo file at
    /// once.
    /// \param fieldname the field's name
    /// \param data      the value as text
    /// \return 0; -14, -27, -26 as DBSETDATA().
    int16_t SetData(const char* fieldname, const char* data) noexcept;
    /// \brief Sets a numeric field (DBSETNUMDATA()).
    /// \param fieldname the name of an N field
    /// \param num       the value
    /// \return 0; -29 for a field of another type; -14, -26.
    int16_t SetData(const char* fieldname, double num) noexcept;
    /// \brief Sets a numeric field from an integer (exactly as the double).
    /// \param fieldname the name of an N field
    /// \param num       the value
    /// \return as SetData(const char*, double).
    int16_t SetData(const char* fieldname, int num) noexcept;
    /// \brief Sets a date field to today's local date (DBSETTODAY()).
    /// \param fieldname the name of a D field
    /// \return 0; -27 for a field of another type; -14, -26.
    int16_t SetToday(const char* fieldname) noexcept;
    /// \brief Copies RecordLength() - 1 field bytes from buff behind the
    /// deletion flag, which becomes blank.
    /// \param buff the record's fields in field order, without the flag
    void SetRecord(const char* buff) noexcept;

    /// \brief Appends the buffer (made live) and adds its key to every index
    /// (DBWRITE()).
    ///
    /// When an index refuses the key, the keys added are taken out again,
    /// the record is not counted and the code returned. Unlike DBWRITE(),
    /// a duplicate in a unique index (-5) makes rec_no name the record that
    /// holds the key, so that Modify() can store the buffer over it. rec_no
    /// is otherwise unchanged: it does not name the new record.
    /// \return 0, or the code of the refusal (-5, -14, -29, -24, -28, -90).
    int16_t Write() noexcept;
    /// \brief Stores the buffer over the current record; no index is changed
    /// (DBREWRITE()).
    /// \return 0, or -3, -2, -24, -28.
    int16_t Rewrite() noexcept;
    /// \brief Stores the buffer over the current record and moves its entry
    /// in every index whose key changed (DBMODIFY()).
    ///
    /// On a refusal the record and the indexes before the refusing one are
    /// restored.
    /// \return 0; -5 a duplicate in a unique index; -4 the record is
    ///         deleted; -3 no current record; -90 when the undo fails.
    int16_t Modify() noexcept;
    /// \brief Reads the current record into the buffer and marks it deleted;
    /// the indexes keep their entries (DBDELETE()).
    /// \return 0; -4 deleted already, -26 read only.
    int16_t Delete() noexcept;
    /// \brief As Delete, after taking the record's keys out of every index
    /// (DBERASE()).
    /// \return 0; -4 deleted already, -26 read only, -22 or -2 an index
    ///         holds no entry for it.
    int16_t Erase() noexcept;
    /// \brief The table's record length, deletion flag included (DBRECLEN()).
    /// \return the length; -25 without a table.
    int16_t RecordLength() const noexcept;

    /// \brief The code of the last open or creation in the library
    /// (DBERRORNO()).
    /// \return __db_error.
    int16_t ErrorNo() const noexcept;
    /// \brief Locks the current record's bytes in the table file against
    /// other handles (DBLOCK()).
    /// \return 0, or -1 when refused.
    int16_t Lock() noexcept;
    /// \brief Unlocks the current record's bytes (DBUNLOCK()).
    /// \return 0, or -1 when no such lock is held.
    int16_t Unlock() noexcept;

    // ---- Beyond the design (TABULO.DLL ordinals 63-68). ----------------------

    /// \brief A memo field's whole text into data, as DBGETMEMO().
    /// \param fieldname the name of an M field
    /// \param data      receives the first size - 1 bytes, zero-terminated;
    ///                  may be null when size is 0
    /// \param size      bytes of data
    /// \return the memo's whole length, or a negative code (-29 not an M
    ///         field, -3 a blank field, -25 no table or no memo file, ...).
    int32_t GetMemo(const char* fieldname, char* data, int32_t size) noexcept;
    /// \brief Reads record number into the buffer, without an index, as
    /// DBREADREC(): the record reached, deleted or not, becomes the current
    /// record; the current index and its position stay.
    /// \param number the record's number, 1 to RecordCount()
    /// \return 0; -4 with a deleted record read; -3 below 1, -2 above the
    ///         count (rec_no unchanged then).
    int16_t ReadRecord(int32_t number) noexcept;
    /// \brief The number of records, deleted ones included (DBRECCOUNT()).
    /// \return the count; -25 without a table.
    int32_t RecordCount() const noexcept;
    /// \brief The meaning of a code (DBERRORTEXT()).
    /// \param code a code any method gave
    /// \return its meaning, or "unknown error"; never null.
    static const char* ErrorText(int16_t code) noexcept;
    /// \brief The error state as one line of text (DBLASTERROR()).
    /// \return a text in a buffer of the library's, rewritten by the next call.
    static const char* LastError() noexcept;
    /// \brief The library's version (DBVERSION()).
    /// \return "MAJOR.MINOR.PATCH".
    static const char* Version() noexcept;

    // ---- Beyond the design, later (TABULO.DLL ordinal 98). ------------------

    /// \brief Turns the table's batch on or off, as DBBATCH(): while it is
    /// on, Write gathers the records and the indexes take their keys, and
    /// turning it off writes the gathered records to the file in one
    /// transfer (a failed write takes them back, keys and all). Reads see
    /// what is gathered. Close() writes what is gathered.
    /// \param on 1 to begin (0 also when one is on), 0 to write and end
    /// \return 0; -27 a table not opened denying others write access
    ///         (#DB_OPEN_EXCLUSIVE), -26 read only, the write's code.
    int16_t Batch(int16_t on) noexcept;

    // ---- Transactions of the shared mode (TABULO.DLL ordinals 112-116). -----

    /// \brief Begins a transaction, as DBBEGIN(): every change of the object
    /// until Commit() is one, which other handles see whole or not at all.
    /// \return 0; -36 the step lock not had in time; -27 an object denying
    ///         others write, one opened read only, or a transaction open
    ///         already; -25 without a table.
    int16_t Begin() noexcept;
    /// \brief Commits the transaction, as DBCOMMIT().
    /// \return 0; -27 no transaction open; a write's code (the transaction
    ///         then rolled back), -90; -25 without a table.
    int16_t Commit() noexcept;
    /// \brief Rolls the transaction back, as DBROLLBACK(): the files are as
    /// Begin() found them. Close() rolls back a transaction still open.
    /// \return 0; -27 no transaction open; -25 without a table.
    int16_t Rollback() noexcept;
    /// \brief How long a step waits for the step lock another handle holds,
    /// as DBSETTIMEOUT(); each Open or Creat starts again at 10 seconds.
    /// \param milliseconds the wait; 0 none
    /// \return 0; -27 a negative wait; -25 without a table.
    int16_t SetTimeout(int32_t milliseconds) noexcept;
    /// \brief The memory a transaction may hold, in MiB, as DBTXNLIMIT()
    /// (64 at each Open or Creat).
    /// \param mebibytes the memory, 1 to 65536
    /// \return 0; -27 out of range; -25 without a table.
    int16_t TransactionLimit(int32_t mebibytes) noexcept;

    DBF* dbf;              ///< the open table; null without one
    NDX_PTR ip[7];         ///< the open indexes, in list order; zero beyond key_su
    int16_t key_su;        ///< entries of ip holding an open index, 0-7
    int16_t np;            ///< position in ip of the current index; -1 for none
    int32_t rec_no;        ///< the current record; 0 when there is none
    char* record;          ///< the record buffer, owned; kept across Close
    int32_t record_size;   ///< bytes allocated for record
    dBASE3* handle;        ///< the flat handle the methods call through, over
                           ///< the same table and indexes; owned, null
                           ///< without a table
};

#endif /* __cplusplus */

#endif /* TABULO_DB3_H */
