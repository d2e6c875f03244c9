/*
 * db3.h - the class interface: a DB3 object owns a table, up to seven of its
 * indexes and a record buffer, and offers the operations of <tabulo/tabulo.h>
 * as methods.
 *
 * Conventions
 *   - Methods return 0 or a negative code of <tabulo/tabulo.h>; only the
 *     opening and creating paths of the engines store a code in __db_error,
 *     which ErrorNo() reports. Nothing throws.
 *   - An object without a table (after DB3(), a failed open, Close()) answers
 *     -25 (DB_ERR_NODESC) to every method that needs one; GetData(name) then
 *     gives 0.0 and SetRecord does nothing. A null text argument gives -25 and
 *     touches nothing.
 *   - key_buf, the index list, and fields, the field list, are those of
 *     DBSOPEN/DBCREAT (<tabulo/tabulo.h>). A tag longer than 8 characters, a
 *     null or over-long expression (99) or key type (10) gives -29 before
 *     anything is opened, closed or created. A null key_buf is an empty list.
 *   - The record buffer holds RecordLength() + 1 bytes: the deletion flag,
 *     the fields as stored, one spare byte. Reads fill it, SetRecord and the
 *     field setters change it, Write, Modify and Rewrite store it.
 *   - The current record (rec_no) is the one last reached through an index;
 *     Rewrite, Modify, Delete, Erase, Lock and Unlock act on it.
 *   - Objects are not copyable: each owns its files and its buffer.
 */
#ifndef TABULO_DB3_H
#define TABULO_DB3_H

#include "tabulo/tabulo.h"

#ifdef __cplusplus

#include <stdint.h>

class TABULO_API DB3 {
public:
    // No table: operator! gives 1 until Open or Creat succeeds.
    DB3() noexcept;
    // Open(database, key_buf, cntl); on failure the object is left without a
    // table (also after -30) and ErrorNo() tells what the engines stored.
    DB3(const char* database, const char* const* key_buf, int16_t cntl) noexcept;
    // Open or create: a missing table (-91) is created with empty indexes by
    // Creat; a missing index file (-93) makes CreatNdx rebuild every index of
    // the list before the table is opened again. Failure leaves no table.
    DB3(const char* database, const char* const* fields, const char* const* key_buf,
        int16_t cntl) noexcept;
    // Closes the table and its indexes (writing cached index blocks), then
    // releases the record buffer.
    ~DB3();
    DB3(const DB3&) = delete;
    DB3& operator=(const DB3&) = delete;

    // 1 when the object has no table open, else 0.
    int16_t operator!() const noexcept;

    // Opens the table (extension DBF added when missing) with the open mode
    // cntl, then each index of the list as the file "tag" in the table's
    // directory. A table open already is closed first. Returns 0; the
    // engines' code (__db_error: -91 no table file, -93 no index file, ...),
    // everything closed; -30 at an eighth entry, with the table and seven
    // indexes left open; -13 without memory for the record buffer. A cntl
    // with the bit 0x8000 creates nothing: -91.
    int16_t Open(const char* database, const char* const* key_buf, int16_t cntl) noexcept;
    // Creates the table from the field list (and its memo file for an M
    // field) and an empty index for each entry of the list, truncating files
    // of those names, and keeps them open for reading and writing. Results
    // as Open; files made before a failure stay on disk.
    int16_t Creat(const char* database, const char* const* fields, const char* const* key_buf) noexcept;
    // Builds every index of the list afresh from the live records of an
    // existing table, then closes everything: the object has no table
    // afterwards. No limit on the list's length; a null list does nothing.
    // The result describes the last entry: 0, or the code of its creation,
    // of a key build or insertion (-5 a duplicate in a unique index), or of
    // the read that ended its scan. -13 without memory for the scan buffer.
    int16_t CreatNdx(const char* database, const char* const* key_buf) noexcept;
    // Closes the table and the indexes; the record buffer stays for the next
    // open. Failures of the closes are not reported.
    void Close() noexcept;

    // Position on the first / last entry of the index named key_tag and read
    // its record. ReadFirst passes over deleted records (as ReadNext);
    // ReadLast returns -4 with a deleted last record read. -27 when no open
    // index has that tag (nothing changed), -2 on an empty index.
    int16_t ReadFirst(const char* key_tag) noexcept;
    int16_t ReadLast(const char* key_tag) noexcept;
    // Looks key up in the index named key_tag: a character key is filled
    // with blanks or cut to the key length; for a numeric or date key every
    // '/' and '-' is removed from key itself, then the text's number is the
    // key. Text beyond 255 characters is ignored. 0 exact, -22 the next
    // greater key's record read, -2 no such key or greater (nothing read),
    // -4 the record found is deleted (read all the same).
    int16_t ReadIndex(const char* key_tag, char* key) noexcept;
    // Step through the current index (the last one a tag lookup found) to
    // the next / prior live record. -25 before any successful tag lookup,
    // -2 past the end, -3 before the start.
    int16_t ReadNext() noexcept;
    int16_t ReadPrior() noexcept;

    // The field's value as text into data, which holds width + 1 bytes for C
    // and N, 11 for D, 2 for L, 4097 for M. -14 no such field.
    int16_t GetData(const char* fieldname, char* data) noexcept;
    int16_t GetData(const char* fieldname, unsigned char* data) noexcept;
    // The field's text read as a number (leading blanks skipped, as far as it
    // forms one): an N field its value, a D field its year, an L field 0.0.
    // 0.0 for any failure.
    double GetData(const char* fieldname) noexcept;
    // Sets a field of the buffer from text, converted to its type and width;
    // a memo field's text is stored in the memo file at once.
    int16_t SetData(const char* fieldname, const char* data) noexcept;
    // Sets a numeric field (-29 for any other type).
    int16_t SetData(const char* fieldname, double num) noexcept;
    int16_t SetData(const char* fieldname, int num) noexcept;
    // Sets a date field to today's local date.
    int16_t SetToday(const char* fieldname) noexcept;
    // Copies RecordLength() - 1 field bytes from buff behind the deletion
    // flag, which becomes blank.
    void SetRecord(const char* buff) noexcept;

    // Appends the buffer (made live) and adds its key to every index. When
    // an index refuses the key, the keys added are taken out again, the
    // record is not counted and the code returned; for a duplicate in a
    // unique index (-5) rec_no then names the record that holds the key.
    // rec_no is otherwise unchanged: it does not name the new record.
    int16_t Write() noexcept;
    // Stores the buffer over the current record; no index is changed.
    int16_t Rewrite() noexcept;
    // Stores the buffer over the current record and moves its entry in every
    // index whose key changed; on a refusal the record and the indexes before
    // the refusing one are restored. -90 when that undo fails.
    int16_t Modify() noexcept;
    // Reads the current record into the buffer and marks it deleted; the
    // indexes keep their entries. -4 deleted already, -26 read only.
    int16_t Delete() noexcept;
    // As Delete, after taking the record's keys out of every index.
    int16_t Erase() noexcept;
    // The table's record length, deletion flag included.
    int16_t RecordLength() const noexcept;

    // __db_error: the code of the last open or creation in the library.
    int16_t ErrorNo() const noexcept;
    // Lock / unlock the current record's bytes in the table file against
    // other processes: 0, or -1 when refused.
    int16_t Lock() noexcept;
    int16_t Unlock() noexcept;

    // The object's state, for applications to read; only the methods change it.
    DBF* dbf;              // the open table; null without one
    NDX_PTR ip[7];         // the open indexes, in list order; zero beyond key_su
    int16_t key_su;        // entries of ip holding an open index, 0-7
    int16_t np;            // position in ip of the current index; -1 for none
    int32_t rec_no;        // the current record; 0 when there is none
    char* record;          // the record buffer, owned; kept across Close
    int32_t record_size;   // bytes allocated for record
};

#endif /* __cplusplus */

#endif /* TABULO_DB3_H */
