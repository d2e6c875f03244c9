/**
 * \file tabulo.h
 * \brief Record-level access to dBASE III tables (.DBF), single-key B-tree
 * indexes (.NDX) and memo files (.DBT): the flat C API.
 *
 * \par Conventions
 * - Every operation returns 0 or a negative 16-bit code (\ref TABULO_ERRORS);
 *   DBSOPEN() and DBCREAT() return a handle or null and leave their code in
 *   the error state, which DBERRORNO() reports. Reads, writes and field calls
 *   never change DBERRORNO(): it tells how the last open or creation ended.
 * - 16-bit values are int16_t, 32-bit values int32_t; texts are
 *   zero-terminated 8-bit strings. Record numbers start at 1.
 * - A handle (\ref dBASE3) is one table and up to seven of its indexes. It
 *   has a current index (chosen by the last read that named a tag) and a
 *   current record (the last one a read reached): DBREADNEXT() and
 *   DBREADPRIOR() step through the current index; DBMODIFY(), DBREWRITE(),
 *   DBDELETE(), DBERASE() and DBLOCK() act on the current record.
 * - A record buffer is DBRECLEN() bytes, owned by the caller: the deletion
 *   flag (blank live, '*' deleted) and the fields as stored, with no
 *   terminating zero. The field calls read and set single fields in it;
 *   DBWRITE() appends it, DBMODIFY() and DBREWRITE() store it. A new record
 *   starts as DBRECLEN() blanks: `memset(rec, ' ', DBRECLEN(db))`.
 * - Records are never removed from a table: DBDELETE() and DBERASE() mark one
 *   deleted. The reads through an index pass over deleted records or report
 *   them with `DB_ERR_DELETED` (-4), as each function says.
 * - The records below are the library's own descriptors; applications read
 *   them (record counts, field descriptors, index headers) but never write.
 * - File names may use '\\' or '/' as separators and may start with a drive
 *   prefix ("C:"), which the POSIX host drops (the Windows host keeps it);
 *   a whole name has at most 255 characters.
 * - A null handle, buffer or text gives `DB_ERR_NODESC` (-25).
 * - Threads: any number of threads may use the library at once, each with
 *   handles (and DB3 objects) of its own; one handle, and every descriptor
 *   reached from it, is used by one thread at a time (like SQLite's
 *   multi-thread mode). The scratch buffers and the error state are kept
 *   per thread: in a threaded program ask DBERRORNO() and DBLASTERROR(),
 *   which answer for the calling thread, not the variables of
 *   \ref error_state, which show whichever thread wrote last. Handles of one
 *   process are bound by the sharing modes and record locks as handles of
 *   different processes are.
 *
 * \par A first program
 * \code
 * const char* fields[] = {"ID", "C4", "NAME", "C20", "NOTES", "M", NULL};
 * const char* keys[] = {"BYID", "ID", "C4U", "BYNAME", "NAME", "C20", NULL};
 * dBASE3* db = DBCREAT("PEOPLE", fields, keys);   // or DBSOPEN("PEOPLE", keys, DB_OPEN_SHARED)
 * char* rec = malloc(DBRECLEN(db));
 * memset(rec, ' ', DBRECLEN(db));
 * DBSETDATA(db, rec, "ID", "P001");
 * DBSETDATA(db, rec, "NAME", "Smith");
 * DBWRITE(db, rec);                                // appended, both indexes in step
 * for (int16_t rc = DBREADFIRST(db, "BYNAME", rec); rc == 0; rc = DBREADNEXT(db, rec)) { ... }
 * DBCLOSE(db);
 * \endcode
 * examples/people/people.c is a complete program.
 *
 * Usable from C and C++. The class interface is in <tabulo/db3.h>.
 */
#ifndef TABULO_TABULO_H
#define TABULO_TABULO_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TABULO_BUILDING)
#    define TABULO_API __declspec(dllexport)
#  elif defined(TABULO_STATIC)
#    define TABULO_API
#  else
#    define TABULO_API __declspec(dllimport)
#  endif
#else
#  define TABULO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** \defgroup codes Error codes
 * \brief The one table of codes: every call answers 0 or one of these.
 * @{ */

/**
 * \brief The table of error codes, one row `X(name, value, meaning)` each.
 *
 * The same code stands for the same kind of failure in every call; each
 * function's description says which codes it gives and when. DBERRORTEXT()
 * gives a code's meaning.
 */
#define TABULO_ERRORS(X)                                                                                   \
    X(DB_OK, 0, "success")                                                                                 \
    X(DB_ERR_LOCK, -1, "the record's byte range cannot be locked or unlocked")                             \
    X(DB_ERR_EOF, -2, "past the end")                                                                      \
    X(DB_ERR_BOF, -3, "before the start")                                                                  \
    X(DB_ERR_DELETED, -4, "the record is marked deleted")                                                  \
    X(DB_ERR_DUPLICATE, -5, "a unique index already holds the key")                                        \
    X(DB_ERR_NOMEM, -13, "out of memory")                                                                  \
    X(DB_ERR_NAME, -14, "a name is not found, or a file name extension is longer than 3 characters")      \
    X(DB_ERR_NODIR, -20, "the directory of the file name does not exist")                                  \
    X(DB_ERR_NOMATCH, -22, "no exact match")                                                               \
    X(DB_ERR_IO, -24, "a read or write of a file failed")                                                  \
    X(DB_ERR_NODESC, -25, "a table, index or memo file is missing where one is needed")                    \
    X(DB_ERR_READONLY, -26, "the table was opened read only")                                              \
    X(DB_ERR_VALUE, -27, "a value is refused")                                                             \
    X(DB_ERR_SEEK, -28, "a seek in a file failed")                                                         \
    X(DB_ERR_DEFINITION, -29, "a definition is refused, or a file holds what cannot be read")             \
    X(DB_ERR_TOOMANY, -30, "an index list with more than seven entries")                                   \
    X(DB_ERR_DEPTH, -31, "an index tree deeper than its search path allows")                               \
    X(DB_ERR_NOTCACHED, -33, "an index block that must be in the cache is not there")                      \
    X(DB_ERR_ORDER, -34, "an index is out of key order (an older version's numeric order, or damage): rebuild it") \
    X(DB_ERR_TXNFULL, -37, "a transaction outgrew the memory it may hold (DBTXNLIMIT) and was rolled back") \
    X(DB_ERR_BUSY, -36, "another handle held the table's step lock past the timeout (DBSETTIMEOUT)")       \
    X(DB_ERR_UNDO, -90, "an undo did not complete: the table and its indexes may disagree")                \
    X(DB_ERR_DBF, -91, "the table file cannot be opened or created")                                       \
    X(DB_ERR_DBT, -92, "the memo file cannot be opened or created")                                        \
    X(DB_ERR_NDX, -93, "an index file cannot be opened or created")

#define TABULO_ERROR_ENUM_(name, value, text) name = (value),
/** \brief The codes as constants: `DB_OK`, `DB_ERR_EOF`, ... (the rows of
 * #TABULO_ERRORS, with their values and meanings). */
enum tabulo_error_code { TABULO_ERRORS(TABULO_ERROR_ENUM_) };
#undef TABULO_ERROR_ENUM_

/** @} */

/** \defgroup open_modes Open modes
 * \brief The `cntl` of DBSOPEN(): an access, optionally with a sharing bit.
 *
 * One access (#DB_READ, #DB_WRITE or #DB_READWRITE) plus at most one sharing
 * bit (0 behaves as #DB_DENY_NONE), plus #DB_NOINHERIT. The usual mode is
 * #DB_OPEN_SHARED; the other named modes cover the common other cases. The
 * sharing bits bind only programs that use this library.
 *
 * **Open denying write for batch work.** A handle whose table and indexes
 * are opened with #DB_DENY_WRITE or #DB_DENY_ALL (#DB_OPEN_EXCLUSIVE) is the
 * only one that can change them, so it keeps what it reads: records read in
 * sequence, forwards or backwards, come 64 KiB at a time, and each index
 * keeps every block the handle read or wrote (up to 32 MiB an index, beside
 * the cache of 99 blocks that _DUMPCASHE() shows) and serves it again without
 * reading the file. The handle's own writes keep what it holds exact, and it
 * writes the same bytes as a shared handle does. Handles opened in any other
 * mode read every record and every block they do not hold from the file, so
 * they see other programs' changes as they are written.
 * @{ */
/** \brief The open-mode bits and the usual combinations of them. */
enum tabulo_open_mode {
    DB_READ = 0x01,        /**< read only: the field setters, DBDELETE() and DBERASE() refuse with -26 */
    DB_WRITE = 0x02,       /**< write only: DBSOPEN() cannot read the header with it (-24); not for tables */
    DB_READWRITE = 0x04,   /**< read and write */
    DB_DENY_ALL = 0x10,    /**< no other open of the file is allowed while this one lasts */
    DB_DENY_WRITE = 0x20,  /**< others may open the file for reading only */
    DB_DENY_READ = 0x30,   /**< others may open the file for writing only */
    DB_DENY_NONE = 0x40,   /**< no restriction on others (0 behaves the same) */
    DB_NOINHERIT = 0x80,   /**< the file handles are not inherited by child processes */
    DB_CREATE = 0x8000,    /**< not an open mode: DBSOPEN() refuses it with -91 (DBCREAT() makes files) */

    /** The usual mode: read and write, and others may open the same files;
     * programs that change the same records coordinate with DBLOCK(). */
    DB_OPEN_SHARED = DB_READWRITE | DB_DENY_NONE,
    /** Reading alone, others may read and write: reports, exports, lookups.
     * Exactly #DB_READ: only this value makes the setters refuse with -26. */
    DB_OPEN_READ = DB_READ,
    /** Read and write with nobody else: batch jobs, rebuilding indexes. */
    DB_OPEN_EXCLUSIVE = DB_READWRITE | DB_DENY_ALL
};
/** @} */

/** \defgroup sizes Sizes
 * \brief Buffer sizes the calls rely on.
 * @{ */
/** Longest file name, terminating zero included. */
#define TABULO_PATH_MAX 256
/** Bytes of a buffer that holds any field's text from DBGETDATA(): a memo's
 * 4096 characters and the zero (a C field needs its width + 1, N width + 1,
 * D 11, L 2). */
#define TABULO_FIELD_TEXT_MAX 4097
/** Bytes of a key buffer: any search text the library looks at (255
 * characters) and its zero; index keys themselves have at most 100 bytes. */
#define TABULO_KEY_MAX 256
/** Longest record of a table made by DBCREAT(), deletion flag included
 * (tables from other programs may have longer ones: use DBRECLEN()). */
#define TABULO_RECORD_MAX 4000
/** Indexes a handle holds at most. */
#define TABULO_MAX_INDEXES 7
/** @} */

/** \defgroup version Version
 * \brief The version of this header; DBVERSION() gives the library's.
 * @{ */
#define TABULO_VERSION_MAJOR 1      /**< incompatible changes; the shared library's SONAME */
#define TABULO_VERSION_MINOR 0      /**< additions */
#define TABULO_VERSION_PATCH 0      /**< fixes */
#define TABULO_VERSION_STRING "1.0.0" /**< the three as text, as DBVERSION() gives them */
/** @} */

/** \defgroup error_state Error state
 * \brief Library-wide variables (one set for every handle and object; they
 * start at zero). Each thread has an error state of its own, and these
 * variables are copies of the state of whichever thread wrote last: a
 * threaded program asks DBERRORNO() and DBLASTERROR() instead. Windows
 * programs read them through those calls too: the DLL does not export them.
 * @{ */
TABULO_API extern int16_t __db_error;     /**< code of the last open or creation (DBERRORNO()) */
TABULO_API extern int16_t __err_line;     /**< line of the last recorded failure, within its module */
TABULO_API extern int32_t __err_block[2]; /**< block and first child of the last step through an index */
TABULO_API extern char __err_func[16];    /**< module of the last recorded failure ("FOPEN", "NREAD", ...) */
/** @} */

/** \defgroup records Records
 * \brief The descriptors behind a handle. Applications read them (record
 * counts, field descriptors, index headers); only the library writes them.
 * `DBF_HEADER`, `STRUCT_DEF` and `NDX_HEADER` match the file bytes.
 * @{ */

/** \brief The 32-byte table header, as stored. */
typedef struct DBF_HEADER {
    uint8_t has_memo_field;      /**< version byte: 0x83 means a memo file exists */
    uint8_t modify_date_yy;      /**< year of last update minus 1900 */
    uint8_t modify_date_mm;      /**< month of last update, 1-12 */
    uint8_t modify_date_dd;      /**< day of last update, 1-31 */
    int32_t number_of_record;    /**< records, deleted ones included */
    int16_t header_length;       /**< offset of record 1 */
    int16_t record_length;       /**< bytes per record, deletion flag included */
    uint8_t filler[20];          /**< kept as read */
} DBF_HEADER;

/** \brief One 32-byte field descriptor, as stored. */
typedef struct STRUCT_DEF {
    char field_name[11];         /**< name, zero-filled */
    char field_type;             /**< C, N, D, L or M */
    uint8_t filler0[4];          /**< zero in files made here */
    uint8_t field_length;        /**< width in the record */
    int8_t decimal_length;       /**< digits after the point (N only) */
    uint8_t filler1[14];         /**< zero in files made here */
} STRUCT_DEF;

/** \brief An open memo file. */
typedef struct DBT {
    int16_t fd;                  /**< host handle; -1 when opening failed */
    int16_t update;              /**< block 0 must be rewritten at close */
    int32_t number_of_block;     /**< next free block */
} DBT;

/** \brief An open table. */
typedef struct DBF {
    int16_t fd;                  /**< host handle of the table file */
    int16_t open_mode;           /**< the open mode; 1 makes the table read only */
    int16_t update;              /**< a record was written: rewrite the header at close */
    int16_t number_of_field;     /**< entries of sd */
    char path_of_dbf[TABULO_PATH_MAX]; /**< directory part of the table's name */
    DBF_HEADER h;                /**< the header; number_of_record is the live count */
    STRUCT_DEF* sd;              /**< the field descriptors, owned */
    DBT* dbt;                    /**< the memo file, owned; null without one */
} DBF;

/** \brief The first 124 bytes of an index's block 0, as stored. */
typedef struct NDX_HEADER {
    int32_t root_block;          /**< block number of the root */
    int32_t next_block;          /**< number the next allocated block gets */
    int32_t filler0;             /**< kept as read */
    int16_t key_length;          /**< key bytes compared and stored */
    int16_t number_of_entry;     /**< capacity of a leaf block */
    int16_t is_num_key;          /**< 1 for a numeric key */
    int16_t entry_length;        /**< bytes per entry */
    uint8_t filler1[3];          /**< kept as read */
    uint8_t is_unique;           /**< nonzero: duplicates are refused */
    char expression[100];        /**< the key expression, zero-terminated */
} NDX_HEADER;

/** \brief One level of an index's search path. */
typedef struct PATH {
    int32_t block;               /**< block visited at this level */
    int16_t index;               /**< entry position within it */
} PATH;

/** \brief One slot of an index's block cache. */
typedef struct CACHE {
    int16_t update;              /**< nonzero: dirty */
    int16_t prior;               /**< recency chain */
    int16_t next;                /**< recency chain */
    int32_t block;               /**< block held; 0 when free */
    uint8_t buff[512];           /**< the block's image */
} CACHE;

/** \brief An open index. */
typedef struct NDX {
    int16_t fd;                  /**< host handle */
    int16_t open_mode;           /**< recorded only */
    int16_t update;              /**< rewrite the header at close */
    NDX_HEADER h;                /**< the header, written back at close */
    PATH p[28];                  /**< search path, p[0] the root */
    int16_t p_index;             /**< level of the current entry */
    CACHE c[101];                /**< slots 1-99 hold blocks; 0 and 100 anchor the chain */
} NDX;

/** \brief One open index of a handle. */
typedef struct NDX_PTR {
    char name[9];                /**< tag, at most 8 characters */
    NDX* ndx;                    /**< the open index */
} NDX_PTR;

/** \brief The database handle: a table with up to seven indexes. Made by
 * DBSOPEN() or DBCREAT(), released by DBCLOSE(). */
typedef struct dBASE3 {
    DBF* dbf;                    /**< the open table */
    int16_t key_su;              /**< number of open indexes, 0-7 */
    NDX_PTR ip[7];               /**< the open indexes, in list order */
    NDX* ndx_ptr;                /**< current index, null until a read names a tag */
    int32_t rec_no;              /**< current record number, 0 until a read reaches one */
} dBASE3;
/** @} */

/** \defgroup lists Index lists and field lists
 * \brief The two lists DBSOPEN(), DBCREAT() and DBCREATNDX() take.
 *
 * **The index list** (`key_buf`) is an array of texts, three per index
 * (tag, key expression, key type), ended by a null tag:
 * \code
 * const char* keys[] = {"BYID",   "ID",        "C4U",
 *                       "BYNAME", "LAST+FIRST", "C30",
 *                       "BYBORN", "BORN",      "D",   NULL};
 * \endcode
 * - The tag (at most 8 characters) names the index in the reads
 *   (DBREADFIRST(db, "BYNAME", rec)) and its file: TAG.NDX in the table's
 *   directory. Tags are compared exactly, case included.
 * - The key expression (at most 99 characters) is written as dBASE writes
 *   it (\ref keyexpr): field names in any case joined by '+' make a key of
 *   the fields' stored text one after another (a single N or D field a
 *   numeric key of 8 bytes instead); functions and operators
 *   ("UPPER(LAST)+ID", "DTOS(BORN)+ID") make the key of their value.
 * - The key type (at most 10 characters) is "C<length>" for a text key
 *   (at most 100; keys are cut or blank-filled to it), "C" alone for the
 *   length of the expression's value for a record of blank fields, or "N"
 *   or "D" for a numeric or date expression; "" takes the expression's own
 *   type and length. A type that does not fit the expression (C for a
 *   number, N for a text) is refused with -29 before the file is made. A
 *   'U' anywhere ("C4U") makes the index unique: a second record with the
 *   same key is refused with -5.
 * - DBSOPEN() reads only the tags, so one list serves all three calls. A
 *   handle holds at most 7 indexes (-30 beyond); an entry with a null or
 *   over-long tag, expression or type is refused with -29 before any file
 *   is touched. A null list, or `{NULL}`, is no index.
 * - A numeric key is ordered by the bytes of its stored double, not by
 *   value: an index of one N or D field serves lookups (DBREADIDX()). To
 *   read in date or number order, join the field with another
 *   ("BORN+ID", "C12"): a joined key is the fields' text.
 *
 * **The field list** (`fields`) of DBCREAT() is an array of texts, two per
 * field (name, type), ended by a null name:
 * \code
 * const char* fields[] = {"ID", "C4", "LAST", "C20", "BORN", "D",
 *                         "SALARY", "N9.2", "ACTIVE", "L", "NOTES", "M", NULL};
 * \endcode
 * Names have 1 to 10 characters, kept as written (and compared exactly by
 * the field calls). Types: "C<width>" text of 1-254 characters; "N<width>"
 * or "N<width>.<decimals>" a number of at most 20 characters with at most
 * width - 2 decimals; "D" a date (8 characters, YYYYMMDD); "L" logical (T
 * or F); "M" a memo of any length, kept in the memo file TABLE.DBT. At most
 * 255 fields and 4000 bytes a record.
 * @{ */
/** @} */

/* ---- The flat functions. -------------------------------------------------
 * The design's export ordinals, kept for builds that export by ordinal:
 *   WEP 1, the 31 DB3 methods 2-32 in declaration order, DBCLOSE 33,
 *   DBCREAT 34, DBCREATNDX 35, DBDELETE 36, DBERASE 37, DBREADFIRST 38,
 *   DBGETDATA 39, DBREADLAST 40, DBLOCK 41, DBMODIFY 42, DBREADNEXT 43,
 *   DBREADPRIOR 44, DBREADIDX 45, DBRECLEN 46, DBREWRITE 47, DBSETDATA 48,
 *   DBSETNUMDATA 49, DBSETTODAY 50, DBSOPEN 51, _DUMPCASHE 52, DBUNLOCK 53,
 *   DBWRITE 54, DBERRORNO 55, NDXFLUSH 56. The calls beyond the design (at
 *   the end of this header) follow from 57 on. */

/** \defgroup handle Opening, creating and closing
 * @{ */

/**
 * \brief Opens an existing table and the indexes of a list.
 *
 * Opens the table file (".DBF" added when the name has none), its memo file
 * when the table has one, and each index of the list as TAG.NDX in the
 * table's directory, all with the mode \p cntl. The handle starts with no
 * current index and no current record. On any failure everything opened is
 * closed again.
 * \param database the table's name, such as "PEOPLE" or "data/PEOPLE.DBF"
 * \param key_buf  the index list (\ref lists; only the tags are read), or
 *                 null for no index
 * \param cntl     the open mode (\ref open_modes), usually #DB_OPEN_SHARED
 * \return a new handle, or null; DBERRORNO() gives 0 or the code.
 * \par Codes
 * -91 no such table file (also for a \p cntl with #DB_CREATE); -93 an index
 * file is missing; -14 a name whose extension is longer than 3 characters or
 * a name too long; -20 no such directory; -24 a header or the memo file
 * cannot be read; -29 an entry of \p key_buf with a null or over-long tag,
 * or an index header that cannot be right; -30 more than seven indexes; -13
 * no memory; -25 a null name. Can also give -93 for an index that a writer
 * changed and never closed (it died): rebuild it (DBCREATNDX(),
 * `tabulo reindex`).
 * \par Typical use
 * The first call of a program that works on existing files; keep the handle
 * until DBCLOSE().
 */
TABULO_API dBASE3* DBSOPEN(const char* database, const char* const* key_buf, int16_t cntl);

/**
 * \brief Creates a table and an empty index for each entry of a list.
 *
 * Creates (or truncates) the table file from the field list, the memo file
 * TABLE.DBT when a field is of type M, and each index file TAG.NDX in the
 * table's directory, and keeps them open for reading and writing as a new
 * handle with no records. Files made before a failure stay on disk.
 * \param database the new table's name (".DBF" added when it has none)
 * \param fields   the field list (\ref lists)
 * \param key_buf  the index list (\ref lists), or null for no index
 * \return a new handle, or null; DBERRORNO() gives 0 or the code.
 * \par Codes
 * -29 a fault in the field list (name length, type letter, width, decimals,
 * more than 255 fields, a record over 4000 bytes) or in the index list (a
 * key type not C, N or D, a C length over 100, an over-long tag, expression
 * or type); -30 more than seven indexes; -91 the table file cannot be
 * made; -92 the memo file cannot be made; -93 an index file cannot be made;
 * -14, -20 a name refused; -24 a write failed; -13 no memory; -25 a null
 * name or field list.
 * \par Typical use
 * Setting up a new database; the handle is used at once like one of
 * DBSOPEN() (mode #DB_READWRITE).
 */
TABULO_API dBASE3* DBCREAT(const char* database, const char* const* fields, const char* const* key_buf);

/**
 * \brief Builds new index files for an existing table from its records.
 *
 * Opens the table (read and write), then for each entry of the list creates
 * (or truncates) TAG.NDX and adds the key of every live record (deleted
 * records are left out), and closes everything: no handle is made and the
 * table file is not changed. An expression the table cannot evaluate, or a
 * key type that does not fit it, makes no file. A failure in one entry does
 * not stop the following ones. There is no limit of seven here.
 * \param database the table's name
 * \param key_buf  the index list (\ref lists) with expressions and key types
 * \param record   a buffer of at least the table's record length (DBRECLEN()
 *                 of an open handle on it, or #TABULO_RECORD_MAX for a table
 *                 made here); it holds the last record read afterwards
 * \return 0, or the code of the last entry's build.
 * \par Codes
 * -5 a unique index met a key twice (the index then holds the records
 * before the second); -14 the expression names no field of the table; -29
 * an expression the table cannot evaluate (DBKEYCHECK() says why), a key
 * type that does not fit it, or a fault in the list; -91, -24, -14, -20 the
 * table cannot be opened; -93 an index file cannot be made; -24 a read or
 * write failed; -25 a null name or buffer. Can also give -29 for a table
 * whose header gives its records no length.
 * \par Typical use
 * Adding an index to a table, or rebuilding one that is damaged; open the
 * table with the new tag in its list afterwards.
 */
TABULO_API int16_t DBCREATNDX(const char* database, const char* const* key_buf, char* record);

/**
 * \brief Closes the table and every index of a handle and releases it.
 *
 * Writes the records a batch gathers (DBBATCH()), the table header (record
 * count and today's date) when a record was written, the indexes' cached
 * blocks and headers, closes the files and frees the handle, which must not
 * be used afterwards. Failures are not
 * reported: call NDXFLUSH() first to learn whether the index blocks reached
 * the disk. Closing the table file ends the handle's record locks.
 * \param db the handle (null does nothing)
 * \par Typical use
 * The last call on a handle; until it runs, other programs see the records
 * but not the new record count.
 */
TABULO_API void DBCLOSE(dBASE3* db);

/**
 * \brief Writes every changed index block of a handle to its file, with
 * the headers: a checkpoint.
 *
 * The blocks changed by writes wait in each index's cache until they are
 * evicted, flushed or closed; this writes them all. Records a batch gathers
 * (DBBATCH()) are written first (when that write fails the batch is taken
 * back and its code is the result, nothing else written), then the memo
 * file's counter and the table header (record count and date), then each
 * index's blocks and its header, which says it is closed. A crash after it
 * loses nothing written before it; one in the middle of it leaves each
 * index not yet through marked as not closed, refused at its next open.
 * \param db the handle
 * \return 0, or the code of the first write that failed (-24, -28; -90 as
 *         DBBATCH() tells); -25 for a null handle.
 * \par Typical use
 * After a batch of changes, so that a crash loses no index entries.
 */
TABULO_API int16_t NDXFLUSH(dBASE3* db);

/**
 * \brief The table's record length: the size of a record buffer.
 * \param db the handle
 * \return bytes per record, deletion flag included; -25 for a null handle.
 * \par Typical use
 * `char* rec = malloc(DBRECLEN(db));` right after opening.
 */
TABULO_API int16_t DBRECLEN(dBASE3* db);

/**
 * \brief The code of the last open or creation (DBSOPEN(), DBCREAT(),
 * DBCREATNDX() and the class's opening methods): 0 after a success.
 * \return the code in the error state (`__db_error`). Other calls return
 *         their codes and leave it as it was.
 * \par Typical use
 * After DBSOPEN() gave null: `fprintf(stderr, "%s\n", DBERRORTEXT(DBERRORNO()));`
 */
TABULO_API int16_t DBERRORNO(void);
/** @} */

/** \defgroup reading Reading through an index
 * \brief Each read fills the caller's record buffer (DBRECLEN() bytes) and
 * makes the record it reaches the current record, deleted or not.
 * @{ */

/**
 * \brief Reads the first live record in the order of an index.
 *
 * Makes the index named \p key_tag the current index, goes to its first
 * entry and reads that record; deleted records are passed over, as
 * DBREADNEXT() does.
 * \param db      the handle
 * \param key_tag the tag of one of the handle's indexes
 * \param record  receives the record (DBRECLEN() bytes)
 * \return 0 with a live record read.
 * \par Codes
 * -2 the index is empty or every record in it is deleted; -27 no open index
 * has that tag (nothing changed, the current index stays); -24, -28, -31 the
 * index or the table cannot be read; -25 null arguments.
 * \par Typical use
 * `for (rc = DBREADFIRST(db, "BYNAME", rec); rc == 0; rc = DBREADNEXT(db, rec))`
 */
TABULO_API int16_t DBREADFIRST(dBASE3* db, const char* key_tag, char* record);

/**
 * \brief Reads the record of the last entry of an index.
 *
 * As DBREADFIRST() from the other end, with one difference: a deleted last
 * record is not passed over but read and reported with -4.
 * \param db      the handle
 * \param key_tag the tag of one of the handle's indexes
 * \param record  receives the record
 * \return 0 with a live record read; -4 with a deleted one read (call
 *         DBREADPRIOR() for the last live one).
 * \par Codes
 * -2 the index is empty; -27 no open index has that tag; -24, -28, -31;
 * -25.
 * \par Typical use
 * Walking backwards: `DBREADLAST`, then DBREADPRIOR() until it gives -3.
 */
TABULO_API int16_t DBREADLAST(dBASE3* db, const char* key_tag, char* record);

/**
 * \brief Steps to the next live record of the current index.
 *
 * Passes over deleted records; the current record becomes the one read.
 * \param db     the handle
 * \param record receives the record
 * \return 0 with a live record read.
 * \par Codes
 * -2 past the last entry (-27 for a further step on an index of several
 * levels); -25 no read has named a tag yet (no current index); -34 the
 * step met a key below the one before it (an index of an older version,
 * its numbers in the order of their bytes, or a damaged one: the index
 * takes no change until it is rebuilt; a further step goes on from there);
 * -24, -28, -31.
 */
TABULO_API int16_t DBREADNEXT(dBASE3* db, char* record);

/**
 * \brief Steps to the prior live record of the current index.
 * \param db     the handle
 * \param record receives the record
 * \return 0 with a live record read.
 * \par Codes
 * -3 before the first entry; -25 no current index; -34 a key above the one
 * after it (as for DBREADNEXT()); -24, -28, -31.
 */
TABULO_API int16_t DBREADPRIOR(dBASE3* db, char* record);

/**
 * \brief Looks a key up in an index and reads its record.
 *
 * Makes the index named \p key_tag current and searches it for \p key: for a
 * character index the text filled with blanks or cut to the key length (so
 * "SMI" finds the first key from SMI on); for a numeric index the number the
 * text gives, blanks before it skipped ("-5" finds -5). For an index on
 * one date field, numeric or the character index of the YYYYMMDD text that
 * other programs write, every '/' and '-' is first removed from \p key, so
 * "1999/12/31", "1999-12-31" and "19991231" find the same date. Numeric keys
 * are in the order of their values, -0 equal to 0. The record found becomes current, and
 * DBREADNEXT() goes on from it.
 * \param db      the handle
 * \param key_tag the tag of one of the handle's indexes
 * \param key     the search text, in a writable buffer (#TABULO_KEY_MAX holds
 *                any): a date search removes '/' and '-' from it in place
 * \param record  receives the record
 * \return 0 for an exact match; -22 with the record of the next greater key
 *         read; -4 with a deleted record read (exact or not).
 * \par Codes
 * -2 no key equal or greater (nothing read); -27 no open index has that
 * tag; -34 a block of the index the search looked in is out of key order
 * (an older version's numeric order, or damage: rebuild it); -24, -28,
 * -31; -25.
 * \par Typical use
 * `if (DBREADIDX(db, "BYID", id, rec) == 0) ...` finds a record by its key;
 * with -22 test the record when a prefix match is wanted.
 */
TABULO_API int16_t DBREADIDX(dBASE3* db, const char* key_tag, char* key, char* record);
/** @} */

/** \defgroup writing Writing, changing and deleting
 * \brief Changes that keep every open index of the handle in step. Indexes
 * of the table that are not open on the handle are not changed. While a
 * batch gathers appends (DBBATCH()), DBMODIFY(), DBREWRITE(), DBDELETE()
 * and DBERASE() write it first: when that write fails, its code (-24, -28,
 * -90) is theirs and nothing else is done.
 * @{ */

/**
 * \brief Appends a record and adds its key to every open index.
 *
 * Sets the buffer's deletion flag to blank, writes it after the last record
 * and enters its key in each open index. When an index refuses the key, the
 * keys already added are taken out again and the record is not counted: the
 * table and its indexes are as before. The current record does not change:
 * it is not the new record.
 * \param db     the handle
 * \param record the new record, usually filled with DBSETDATA() over a
 *               buffer set to blanks
 * While a batch is on (DBBATCH()) the record is gathered in memory, and
 * the DBWRITE() that fills the batch writes it: a failure of that write
 * takes the whole batch back and is this call's code.
 * \return 0, or the code of the refusal.
 * \par Codes
 * -5 a unique index already holds the key; -14 an index's expression names
 * no field; -29 a key field of type L or M; -24, -28 the write failed; -90
 * the undo failed too (some indexes hold a key for a record not counted);
 * -25; -27 a numeric key that is no finite number; -34 an index out of key
 * order (as for DBREADNEXT()), found now or before: rebuild it. Can also
 * give -29 for an append whose place lies far past the end of a damaged
 * table file.
 * \par Typical use
 * `if (DBWRITE(db, rec) == DB_ERR_DUPLICATE) ...` to report a key taken.
 */
TABULO_API int16_t DBWRITE(dBASE3* db, char* record);

/**
 * \brief Stores a record over the current one and moves its index entries.
 *
 * Writes \p new_rec over the current record, deletion flag included, and in
 * each open index whose key changed replaces the old key by the new one.
 * When an index refuses the new key, the record and the indexes are put
 * back as they were.
 * \param db      the handle
 * \param new_rec the new contents, usually the buffer a read filled and the
 *                setters changed
 * \return 0, or the code of the refusal.
 * \par Codes
 * -5 a unique index holds the new key for another record; -4 the current
 * record is deleted; -3 there is no current record yet; -2, -24, -28 the
 * record cannot be read or written; -14, -29 a key cannot be made; -90 the
 * undo failed (table and indexes may disagree); -13 no memory; -25.
 * \par Typical use
 * Read (DBREADIDX()), change fields (DBSETDATA()), then DBMODIFY().
 */
TABULO_API int16_t DBMODIFY(dBASE3* db, char* new_rec);

/**
 * \brief Stores a record over the current one without touching any index.
 *
 * The deletion flag is written as the buffer has it: a blank makes a
 * deleted record live again, '*' marks it deleted.
 * \param db     the handle
 * \param record the new contents
 * \return 0, or the code of the failure.
 * \par Codes
 * -3 no current record; -2 a current record beyond the count; -24, -28 the
 * write failed; -25.
 * \par Typical use
 * Changing fields that no index covers, or recalling a record deleted with
 * DBDELETE() (its index entries are still there); after a key field changed
 * use DBMODIFY().
 */
TABULO_API int16_t DBREWRITE(dBASE3* db, char* record);

/**
 * \brief Marks the current record deleted, keeping its index entries.
 *
 * Reads the current record into \p record (what the buffer held is
 * replaced), sets its flag to '*' and writes it. The reads through an index
 * still reach it and pass over it (or report it with -4).
 * \param db     the handle
 * \param record receives the record, marked deleted
 * \return 0, or the code of the failure.
 * \par Codes
 * -4 the record is deleted already; -26 the table was opened with
 * #DB_READ; -3 no current record; -2, -24, -28; -25.
 * \par Typical use
 * Deleting a record that may be recalled later with DBREWRITE().
 */
TABULO_API int16_t DBDELETE(dBASE3* db, char* record);

/**
 * \brief Takes the current record's keys out of every open index, then
 * marks it deleted.
 *
 * After it no read through those indexes reaches the record. An index that
 * cannot make the key (-14, -29) refuses before any index changes; on a
 * later failure the indexes handled before keep the removal and the record
 * stays live.
 * \param db     the handle
 * \param record receives the record, marked deleted
 * \return 0, or the code of the failure.
 * \par Codes
 * -4 deleted already; -22 or -2 an index holds no entry for the record; -14,
 * -29 a key cannot be made; -26 read only (the keys are already out then);
 * -3 no current record; -24, -28; -25.
 * \par Typical use
 * Deleting a record for good: it leaves the indexes, and only its place in
 * the table file remains.
 */
TABULO_API int16_t DBERASE(dBASE3* db, char* record);
/** @} */

/** \defgroup fields Fields and record locks
 * \brief Single fields of a record buffer by name (exact, case included).
 * The setters change only the buffer, except that a memo text goes to the
 * memo file at once; DBWRITE(), DBMODIFY() or DBREWRITE() store the buffer.
 * A refused setting leaves the buffer unchanged.
 * @{ */

/**
 * \brief Copies a field's value out of a record buffer as text.
 *
 * The text handed out, zero-terminated, and the bytes \p data must hold:
 * | type | text                                         | bytes      |
 * |------|----------------------------------------------|------------|
 * | C    | as stored, trailing blanks included          | width + 1  |
 * | N    | as stored, right-aligned with leading blanks | width + 1  |
 * | D    | "YYYY/MM/DD" (a blank date: blanks and '/')  | 11         |
 * | L    | "T" or "F" (or what another program stored)  | 2          |
 * | M    | the memo's text, at most its first 4096 bytes| 4097       |
 *
 * #TABULO_FIELD_TEXT_MAX bytes hold any of them. For a longer memo use
 * DBGETMEMO().
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the field's name
 * \param data      receives the text
 * \return 0, or the code of the failure.
 * \par Codes
 * -14 no field of that name; -3 a memo field that names no memo (blank);
 * -25 the table has no memo file for an M field, or null arguments; -2,
 * -28, -29 a memo that cannot be read; -29 a memo field that holds no block
 * number (digits between blanks: "1e0" is none).
 */
TABULO_API int16_t DBGETDATA(dBASE3* db, const char* record, const char* fieldname, char* data);

/**
 * \brief Sets a field of a record buffer from text.
 *
 * By type: C the text, cut to the width or filled with blanks (at most 254
 * characters); N the number the text begins with, written right-aligned
 * with the field's decimals (at most 20 characters); D 8 characters taken
 * as YYYYMMDD, or 10 with any separators ("1999/12/31", "1999-12-31"); L
 * "T" for a text beginning with T or t, else "F"; M the text stored at once
 * as a new memo at the end of the memo file (the memo the field named
 * before stays unused in the file), the field getting its block number.
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the field's name
 * \param data      the value as text
 * \return 0, or the code of the refusal.
 * \par Codes
 * -14 no such field; -27 a C text over 254 or an N text over 20 characters,
 * a D text of neither 8 nor 10, an M text holding the byte 0x1A (the memo
 * would read back cut there); -26 the table was opened with #DB_READ;
 * -25, -24, -28 a memo that cannot be stored; -29 a memo file whose
 * counter names blocks more than one past its end, or that holds a memo
 * past its counter (which records may name; tabulo repair mends it). Can
 * also give -27 for a number that does not fit its N field.
 * \par Typical use
 * Filling a buffer set to blanks field by field before DBWRITE().
 */
TABULO_API int16_t DBSETDATA(dBASE3* db, char* record, const char* fieldname, const char* data);

/**
 * \brief Sets a numeric field of a record buffer from a number.
 *
 * The number is written right-aligned in the field's width with its
 * decimals (2.675 in N6.2 gives "  2.67": ten significant digits, then cut).
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the field's name (an N field)
 * \param num       the value
 * \return 0, or the code of the refusal.
 * \par Codes
 * -29 the field is not of type N; -14 no such field; -26 read only; -25.
 * Can also give -27 for a number that does not fit the field.
 */
TABULO_API int16_t DBSETNUMDATA(dBASE3* db, char* record, const char* fieldname, double num);

/**
 * \brief Sets a date field of a record buffer to today's local date.
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the field's name (a D field)
 * \return 0, or the code of the refusal.
 * \par Codes
 * -27 the field is not of type D; -14 no such field; -26 read only; -25.
 */
TABULO_API int16_t DBSETTODAY(dBASE3* db, char* record, const char* fieldname);

/**
 * \brief Locks the current record's bytes in the table file.
 *
 * Another handle, in this or another process, is refused a lock on the
 * same record (-1) until DBUNLOCK(); reads and writes are not blocked: the
 * lock binds the programs that ask for it. The range is the current
 * record's at the time of the call, so lock after reading the record.
 * Locks end with DBUNLOCK() or with the handle's file at DBCLOSE().
 * \param db the handle
 * \return 0 locked; -1 refused (another holds an overlapping lock, or this
 *         handle holds it already); -25 a null handle.
 * \par Typical use
 * Read the record, DBLOCK(), read it again, change it, DBMODIFY(),
 * DBUNLOCK().
 */
TABULO_API int16_t DBLOCK(dBASE3* db);

/**
 * \brief Unlocks the current record's bytes, locked before with DBLOCK().
 *
 * The range is the current record's at the time of the call: after a read
 * has moved to another record, the lock of the first stays.
 * \param db the handle
 * \return 0 unlocked; -1 no such lock of this handle; -25 a null handle.
 */
TABULO_API int16_t DBUNLOCK(dBASE3* db);
/** @} */

/** \defgroup diagnostics Diagnostics and the library's entry points
 * @{ */

/**
 * \brief Writes an index's cache to "@cashe.dat" in the current directory.
 *
 * The file holds the index header as held in memory (512 bytes), then for
 * each of the 99 cache slots 256 bytes beginning with its block number and
 * the slot's 512-byte block image: 76,544 bytes. Nothing changes in the
 * index.
 * \param ndx an open index: `db->ip[k].ndx`
 * \return 0, also when the file cannot be made (nothing is written then);
 *         -24 a write fell short; -25 a null index.
 * \par Typical use
 * Looking into the cache when debugging; applications do not need it.
 */
TABULO_API int16_t _DUMPCASHE(NDX* ndx);

/**
 * \brief The exit procedure of the design's host: closes nothing.
 *
 * Applications close their handles before the library is unloaded. (Its
 * load entry LIBMAIN runs by itself when the library is loaded.)
 * \param nParameter ignored
 * \return 1.
 */
TABULO_API int16_t WEP(int16_t nParameter);
/** @} */

/* ---- Beyond the design. ---------------------------------------------------
 * Calls the design does not have, exported from TABULO.DLL at the ordinals
 * DBGETMEMO 57, DBREADREC 58, DBRECCOUNT 59, DBERRORTEXT 60, DBLASTERROR 61,
 * DBVERSION 62 (the class's counterparts at 63-68), and DBBATCH 69; the key
 * expression calls at 70 and 71. */

/** \defgroup extra Beyond the design
 * \brief Whole memos, records by number, texts for codes, the version,
 * batched appends.
 * @{ */

/**
 * \brief Reads a memo field's whole text, of any length, into a buffer of
 * the caller's size, and gives the text's length.
 *
 * DBGETDATA() stops at 4096 bytes; this reads on to the memo's end mark.
 * The first `size - 1` bytes go to \p data, zero-terminated; the result is
 * the whole length, so that a call with a small buffer (or size 0 and null
 * data) tells the size to allocate: `length + 1`. For a memo of up to 4096
 * bytes the text is the one DBGETDATA() gives.
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the name of an M field
 * \param data      receives the text; may be null when \p size is 0
 * \param size      bytes of \p data, 0 or more
 * \return the memo's length (0 or more; the text was cut when it is
 *         `size` or more), or a negative code.
 * \par Codes
 * -29 the field is not of type M, holds no block number, or a memo block
 * cannot be read; -14 no
 * such field; -3 the field names no memo (blank); -2 a block number beyond
 * the memo file's counter, or a first block past the end of a memo file cut
 * short (a memo that runs into the end of the file without its end mark
 * ends there, as other programs may leave the last one); -25 the table has
 * no memo file, or null arguments; -27 a
 * negative size, or null data with a size above 0; -28 a failed seek.
 * \par Typical use
 * `int32_t n = DBGETMEMO(db, rec, "NOTES", NULL, 0); char* text = malloc(n + 1);
 * DBGETMEMO(db, rec, "NOTES", text, n + 1);`
 */
TABULO_API int32_t DBGETMEMO(dBASE3* db, const char* record, const char* fieldname, char* data, int32_t size);

/**
 * \brief Reads record \p rec_no by its number, without an index.
 *
 * The record reached, deleted or not, becomes the current record, so that
 * DBMODIFY(), DBREWRITE(), DBDELETE(), DBERASE() and DBLOCK() act on it (and
 * keep the indexes in step as ever). The current index and its position do
 * not change: DBREADNEXT() still steps from where the index stood.
 * \param db     the handle
 * \param rec_no the record's number, 1 to DBRECCOUNT()
 * \param record receives the record
 * \return 0 with a live record read; -4 with a deleted record read.
 * \par Codes
 * -3 a number below 1; -2 a number above the count, or a table file that
 * ends inside the record; -24, -28 a failed read or seek; -25. After a
 * failure the current record stays as it was.
 * \par Typical use
 * `for (int32_t n = 1; n <= DBRECCOUNT(db); ++n) if (DBREADREC(db, n, rec) == 0) ...`
 * walks the table in record order, the order records were appended in.
 */
TABULO_API int16_t DBREADREC(dBASE3* db, int32_t rec_no, char* record);

/**
 * \brief The number of records in the table, deleted ones included.
 *
 * Counts the records appended through this handle too (the header on disk
 * catches up at DBCLOSE()), those a batch gathers (DBBATCH()) included.
 * After a batch's write failed it is the number of records the table holds:
 * the records appended with higher numbers are not in it.
 * \param db the handle
 * \return the count (0 or more); -25 for a null handle.
 */
TABULO_API int32_t DBRECCOUNT(dBASE3* db);

/**
 * \brief The meaning of an error code, from the one table.
 * \param code a code any call gave (#TABULO_ERRORS)
 * \return its meaning, such as "past the end" for -2, or "unknown error";
 *         a text of the library's that stays valid, never null.
 */
TABULO_API const char* DBERRORTEXT(int16_t code);

/**
 * \brief The error state as one line of text, for a log or a message.
 *
 * Two facts the library keeps: where the last recorded failure was detected
 * (its module and line, from any call), and the code of the last open or
 * creation (DBERRORNO()) with its meaning:
 * `FOPEN line 161 (DBERRORNO -91: the table file cannot be opened or created)`,
 * or `no failure recorded (DBERRORNO 0: success)`. After a failed DBSOPEN()
 * or DBCREAT() both describe that failure, except for -30 and a memo file's
 * -24, which record no place.
 * \return a text in a buffer of the library's, rewritten by the next call.
 */
TABULO_API const char* DBLASTERROR(void);

/**
 * \brief The library's version, "MAJOR.MINOR.PATCH".
 * \return the version text, such as "1.0.0"; it equals #TABULO_VERSION_STRING
 *         when the header and the library are of the same release.
 */
TABULO_API const char* DBVERSION(void);

/**
 * \brief Gathers the records DBWRITE() appends in memory and writes them to
 * the table file in one transfer (\p on nonzero), or writes those gathered
 * and stops (\p on 0).
 *
 * For a handle that alone can write its table: one opened with
 * #DB_DENY_WRITE or #DB_DENY_ALL (#DB_OPEN_EXCLUSIVE). While the batch is
 * on, DBWRITE() keeps every open index in step and refuses as ever (a
 * refused record just leaves the batch), but its record waits in a buffer
 * of 256 KiB (one record at least) instead of being written at once. The
 * records gathered go to the file in one write when the buffer is full (by
 * the DBWRITE() that filled it), at NDXFLUSH(), DBCLOSE() and
 * `DBBATCH(db, 0)`, and before any other call writes the table (DBMODIFY(),
 * DBREWRITE(), DBDELETE(), DBERASE()). Until then the reads see them as if
 * they were written (they are served from the buffer) and DBRECCOUNT()
 * counts them. The table's left-open mark is written before the first one,
 * as by an append without a batch.
 *
 * **Index blocks wait too.** From the first change while a batch is on to
 * the next checkpoint (NDXFLUSH(), DBCLOSE(), or the handle's own when the
 * blocks it holds outgrow its DBTXNLIMIT(), 64 MiB unless raised), the
 * index blocks the handle changes stay in memory, and the index files keep
 * the last checkpoint's index (marked as changing, as before). Each
 * checkpoint is one step of the shared mode: under the step lock, with the
 * change counters raised before its first write and again after its last,
 * so that readers beside it (#DB_READ handles, the reader DBROPEN()) see
 * the last checkpoint whole, never half of the next. `DBBATCH(db, 0)` ends
 * the batch but not the waiting: the blocks wait for the next checkpoint.
 * A checkpoint whose writes fail puts back what it overwrote, answers the
 * write's code and keeps what the handle holds, for the next one to write
 * (DBCLOSE() tries twice; failing, it leaves the indexes marked). A
 * checkpoint waits for readers' steps as long as DBSETTIMEOUT() says (-36
 * after it; the close writes all the same).
 *
 * **When that write fails** (a full disk, an I/O error) the batch is taken
 * back whole: the keys of its records leave every open index, the count
 * falls back to the records the file held before the batch, and the file is
 * cut there; records of earlier batches stay. The call that wrote
 * (DBWRITE(), NDXFLUSH(), `DBBATCH(db, 0)`, DBMODIFY(), ...) answers the
 * write's code, and DBRECCOUNT() then tells how many records the table
 * holds: the records appended after that number are to be appended again.
 * A DBWRITE() that fails for its own record (an index block that cannot be
 * written, say) takes back only that record, as without a batch: the
 * records gathered before it stay gathered and counted, and are the
 * table's only once a write of the batch answers 0 (`DBBATCH(db, 0)` or
 * NDXFLUSH()); ask one after any failure to know what the file holds.
 * DBCLOSE() takes a batch back the same way and reports nothing: call
 * `DBBATCH(db, 0)` or NDXFLUSH() before it to learn. -90 tells that a key
 * could not be taken out of an index: that index keeps its left-open mark
 * on disk, so that its next open refuses it (-93) until it is rebuilt
 * (DBCREATNDX()).
 *
 * A process that dies with records gathered loses them: its table and
 * indexes are as the last NDXFLUSH() or clean close left them, as without a
 * batch.
 * \param db the handle
 * \param on nonzero begins a batch (0 also when one is on); 0 writes the
 *           gathered records and ends it (0 also when none is on)
 * \return 0, or the code of the refusal or of the write.
 * \par Codes
 * Beginning: -27 a handle opened with neither #DB_DENY_WRITE nor
 * #DB_DENY_ALL (other programs reading the table would miss the gathered
 * records); -26 a handle that cannot write (#DB_READ); -29 a table whose
 * header gives its records no length; -13 no memory; -25 a null handle.
 * Ending: -24, -28 the write failed and the batch was taken back; -90.
 * \par Typical use
 * Loading many records: DBSOPEN() with #DB_OPEN_EXCLUSIVE, `DBBATCH(db, 1)`,
 * DBWRITE() for each record, NDXFLUSH() now and then as a checkpoint,
 * `DBBATCH(db, 0)`, DBCLOSE().
 */
TABULO_API int16_t DBBATCH(dBASE3* db, int16_t on);
/** @} */

/** \defgroup sharing Several programs at once
 * \brief What a handle opened letting others write (#DB_OPEN_SHARED, or
 * #DB_OPEN_READ beside writers) promises, and the wait it allows.
 *
 * Every call that reads or writes through such a handle (the reads, the
 * writes, DBRECCOUNT(), DBREADREC(), NDXFLUSH(), DBCLOSE(), and the field
 * calls of a table with a memo file) is one **step** under the table's step
 * lock: shared by readers, held alone by a writer. At the start of a step
 * the handle takes from the files what other handles changed since its
 * last one: the table's record count and header, the memo file's next
 * block, and, for each index whose change counter moved, the root and next
 * block, dropping every block it kept of that index. A writing step ends
 * with every change on disk: the memo file's counter, the table's header
 * with the count, then each changed index block and header. A walk or
 * lookup through an index (DBREADFIRST(), DBREADLAST(), DBREADNEXT(),
 * DBREADPRIOR(), DBREADIDX()), a record read by its number (DBREADREC())
 * and the count (DBRECCOUNT()) are first taken without the lock, as a
 * sequence lock's reader: when the change counters, read from a view of
 * each file's first block the host maps into memory, are even and as the
 * handle last took them before and after it, its answer stands; otherwise
 * it is taken again as a locked step. So:
 * - appends from several handles, in this process or others, land at the
 *   true end of the file, each record counted once, with its keys in every
 *   index the writers keep; memos of several writers never share blocks;
 * - a reader never answers from blocks of two states; a walk through an
 *   index (DBREADNEXT(), DBREADPRIOR()) that another handle changed goes on
 *   from the entry it last gave, or from where that entry stood when it is
 *   gone;
 * - the left-open marks of the table and of each index stay until the last
 *   handle writing them closes.
 *
 * The change counters are four bytes the format leaves unused: bytes 20-23
 * of the table header (within the 16-27 that dBASE reserves for its network
 * versions and that every file and peer met leaves zero) and bytes 128-131
 * of an index's block 0 (after the left-open mark). Each writer raises them
 * before its first write of a step and again after its last. Other programs
 * neither read them nor take the step lock: what is promised holds between
 * handles of this library. Record locks (DBLOCK()) stay advisory: they keep
 * two programs from changing the same record, not from reading it.
 *
 * A handle denying others write (#DB_DENY_WRITE, #DB_OPEN_EXCLUSIVE) is
 * alone with its files and takes no step lock between its checkpoints; with
 * a batch on (DBBATCH()) it holds its index blocks in memory to the next
 * checkpoint and writes each checkpoint as one step, so that readers beside
 * it see the last checkpoint whole. The class DB3 works through
 * these calls on a handle of its own: its objects take part in steps too,
 * and DB3::Begin(), DB3::Commit() and DB3::Rollback() are its transactions.
 *
 * **Transactions** (DBBEGIN(), DBCOMMIT(), DBROLLBACK()) make many changes
 * one step: other handles see all of them or none.
 * @{ */

/**
 * \brief How long a step of this handle waits for the step lock another
 * handle holds.
 * \param db the handle
 * \param milliseconds the wait; 0 none (a held lock is refused at once).
 *        A new handle waits 10 seconds.
 * \return 0; -27 a negative wait; -25 a null handle. A step that does not
 *         get the lock in time answers -36 (`DB_ERR_BUSY`) and changes
 *         nothing.
 */
TABULO_API int16_t DBSETTIMEOUT(dBASE3* db, int32_t milliseconds);

/**
 * \brief Begins a transaction: every change of the handle until DBCOMMIT()
 * is one, which other handles see whole or not at all.
 *
 * The step lock is taken once, for the whole transaction (other handles
 * wait for it as for any step, up to their timeout). Until the commit the
 * files mean what they meant before: records appended go past the count
 * the table's header keeps, records of the table changed are held in
 * memory, memos go to the end of the memo file (its counter first), changed
 * and new index blocks (those of splits included) are held in memory; the
 * reads of the handle see all of it. A process killed before the commit
 * leaves table, memo file and indexes meaning what they meant before
 * DBBEGIN(), with nothing to rebuild (records past the count are nobody's
 * and are written over; its memos are named by no counted record). What a transaction holds is bounded (64 MiB at first,
 * DBTXNLIMIT()); the call that makes it outgrow that answers -37
 * (`DB_ERR_TXNFULL`) and the transaction is rolled back and ended.
 * \param db a handle that lets others write and may write itself
 * \return 0; -36 the lock not had in time; -27 a handle denying others
 *         write (it has batches instead), one opened read only, or a
 *         transaction already open; -25 a null handle.
 */
TABULO_API int16_t DBBEGIN(dBASE3* db);

/**
 * \brief Commits the transaction: the changed records, then the memo and
 * index blocks, then the memo counter, the table's header and the index
 * headers with their change counters are written, and the lock is given up.
 *
 * A write that fails undoes the commit (the blocks and records it overwrote
 * put back) and answers its code, the transaction rolled back; -90 when
 * that too failed (the index then keeps its mark and is refused at its next
 * open until rebuilt). A kill during the commit's own writes leaves at worst
 * what a kill during a checkpoint leaves: an index refused until rebuilt.
 * \param db the handle
 * \return 0; -27 no transaction open; a write's code; -25.
 */
TABULO_API int16_t DBCOMMIT(dBASE3* db);

/**
 * \brief Rolls the transaction back: what it held is dropped, what it
 * appended past the counts is cut off, and the lock is given up. The files
 * are as DBBEGIN() found them. DBCLOSE() rolls back a transaction still
 * open; NDXFLUSH() refuses one (-27).
 * \param db the handle
 * \return 0; -27 no transaction open; -25.
 */
TABULO_API int16_t DBROLLBACK(dBASE3* db);

/**
 * \brief The memory a transaction of the handle may hold, in MiB (64 at
 * first; 1 to 65536).
 * \param db the handle
 * \param mebibytes the memory, 1 to 65536
 * \return 0; -27 out of range; -25.
 */
TABULO_API int16_t DBTXNLIMIT(dBASE3* db, int32_t mebibytes);
/** @} */

/** \defgroup reader Tables of every version, read only
 * \brief dBASE II, III, IV and 7, FoxPro 2 and Visual FoxPro tables (and
 * shapefile tables, which are dBASE III), read through one interface with
 * typed values: integers, numbers, exact decimals, dates, date-times,
 * logicals, texts, whole memos and nulls.
 *
 * A table opened here is read only and apart from the handles of DBSOPEN():
 * no index, no lock, no sharing mode. Texts come in the table's code page,
 * as stored; a value's text stays valid until the next DBRREAD() or
 * DBRREADMANY() on the table or its DBRCLOSE(). Each read takes the file's
 * length again, so records and memos appended since the open (through a
 * handle of DBSOPEN()) are read too.
 * @{ */

/** \brief Value kinds: what a TABULO_VALUE holds. */
enum tabulo_value_kind {
    TABULO_KIND_NULL = 0,     /**< no value (blank, null, or see the note) */
    TABULO_KIND_TEXT = 1,     /**< text and length: bytes, trailing blanks cut */
    TABULO_KIND_INTEGER = 2,  /**< integer */
    TABULO_KIND_REAL = 3,     /**< real */
    TABULO_KIND_DECIMAL = 4,  /**< text: an exact decimal ("-12.50", "7"); real: its nearest double */
    TABULO_KIND_DATE = 5,     /**< integer: YYYYMMDD */
    TABULO_KIND_DATETIME = 6, /**< integer: YYYYMMDD; millis: milliseconds after midnight */
    TABULO_KIND_LOGICAL = 7,  /**< integer: 1 true, 0 false */
    TABULO_KIND_BYTES = 8     /**< text and length: binary bytes as stored */
};

/** \brief Notes on a value that is not what its field's type promises:
 * front ends warn once per field with the count. */
enum tabulo_value_note {
    TABULO_NOTE_NONE = 0,
    TABULO_NOTE_OVERFLOW = 1,     /**< null: a numeric field of asterisks (another program's overflow) */
    TABULO_NOTE_NOT_A_NUMBER = 2, /**< text: a numeric field holding what is no number */
    TABULO_NOTE_BAD_DATE = 3,     /**< null: a date that is not in the calendar */
    TABULO_NOTE_UNKNOWN_TYPE = 4, /**< null: a field type this library does not read */
    TABULO_NOTE_NO_MEMO = 5,      /**< null: a memo field of a table whose memo file is missing */
    TABULO_NOTE_BAD_MEMO = 6,     /**< null: a memo pointer outside the memo file, a memo cut short, or memos of a record that together take more than the memo file */
    TABULO_NOTE_NOT_A_LOGICAL = 7, /**< null: a logical field holding a byte other than T t Y y F f N n ? or blank */
    TABULO_NOTE_MEMO_CUT = 8      /**< text: a dBASE III memo the memo file ends inside, before its end mark: kept as far as it goes */
};

/** \brief Column flags. */
enum tabulo_column_flag {
    TABULO_COLUMN_NULLABLE = 1,       /**< Visual FoxPro: the field may hold null */
    TABULO_COLUMN_SYSTEM = 2,         /**< a field of the file's own (_NullFlags): not shown */
    TABULO_COLUMN_AUTOINCREMENT = 4,  /**< numbered by the writing program */
    TABULO_COLUMN_BINARY = 8          /**< a memo or text field holding bytes */
};

/** \brief A table opened for reading by DBROPEN(). */
typedef struct TABULO_TABLE TABULO_TABLE;

/** \brief What DBRINFO() tells of a table. */
typedef struct TABULO_TABLE_INFO {
    char version_name[24];    /**< "dBASE III", "dBASE IV", "dBASE 7", "FoxPro 2", "Visual FoxPro", "dBASE II" */
    uint8_t version;          /**< the header's first byte */
    uint8_t language;         /**< the language driver byte (0 none) */
    int16_t columns;          /**< fields, _NullFlags included */
    int32_t records;          /**< the header's record count */
    int32_t records_in_file;  /**< whole records the file's length holds after the header */
    int32_t header_length;    /**< bytes before the first record */
    int32_t record_length;    /**< bytes of a record, its deletion flag included */
    int16_t year;             /**< the year of the last update: a year byte below 80 is after 1999 (0 when the header has none) */
    int16_t month;            /**< its month, 1-12 (0 when none) */
    int16_t day;              /**< its day, 1-31 (0 when none) */
    char language_name[33];   /**< dBASE 7's language driver name ("DB437US0"), else empty */
    char memo_kind;           /**< 0 no memo file; 'D' .DBT; '4' .DBT with length headers; 'F' .FPT */
    int16_t memo_missing;     /**< 1: the table has memo fields and no memo file: memos are null */
    char code_page[16];       /**< the code page the table names ("CP1251", "UTF-8"), else empty */
    char code_page_from;      /**< where it is named: 'L' the language byte, 'C' a .cpg file beside the table, 0 nowhere */
} TABULO_TABLE_INFO;

/** \brief A field as DBRCOLUMN() gives it. */
typedef struct TABULO_COLUMN {
    char name[33];       /**< the stored name, zero-terminated */
    char type;           /**< the stored type letter */
    int16_t kind;        /**< the kind its values come as (#TABULO_KIND_NULL: a type not read) */
    int16_t decimals;    /**< decimals of N, F, Y and B fields */
    int16_t flags;       /**< #TABULO_COLUMN_NULLABLE, ... */
    int32_t width;       /**< bytes in the record */
    int32_t offset;      /**< offset in the record, the deletion flag being byte 0 */
} TABULO_COLUMN;

/** \brief One value as DBRREAD() gives it. */
typedef struct TABULO_VALUE {
    int16_t kind;        /**< a #tabulo_value_kind */
    int16_t note;        /**< a #tabulo_value_note */
    int32_t millis;      /**< #TABULO_KIND_DATETIME: milliseconds after midnight */
    int64_t integer;     /**< INTEGER, LOGICAL, DATE, DATETIME */
    double real;         /**< REAL, DECIMAL */
    const char* text;    /**< TEXT, DECIMAL, BYTES: not zero-terminated */
    int32_t length;      /**< bytes at text */
} TABULO_VALUE;

/**
 * \brief Opens a table of any version for reading.
 *
 * The version is told by the header's first byte and layout; the memo file
 * (.DBT, or .FPT for FoxPro) is opened beside it when the table has memo
 * fields, and a missing one leaves the memos null (DBRINFO() says so).
 * \param path the table's file name (".DBF" is added when it has no extension)
 * \param code receives 0 or the code of the refusal; may be null
 * \return the table, or null.
 * \par Codes
 * -91 no such file, or it cannot be opened; -29 the file is no table of a
 * version read here (DBRPROBLEM() tells why); -24 a read failed; -13 no
 * memory; -14, -20 the name; -25 a null path.
 */
TABULO_API TABULO_TABLE* DBROPEN(const char* path, int16_t* code);

/**
 * \brief A reader over the files of a handle of DBSOPEN() or DBCREAT():
 * typed values of what the handle wrote, read through the handle's own
 * files, so that no second open meets the handle's sharing mode.
 *
 * The reader sees the records the handle wrote (those a batch still
 * gathers, DBBATCH(), once it wrote them); the header's record count it
 * gives is the one on the disk, DBRECCOUNT() the handle's. Close it with
 * DBRCLOSE() before the handle, which keeps its files.
 * \param db   the handle
 * \param path the table's file name as opened, to find a .cpg file beside
 *             it; may be null
 * \param code receives 0 or the code of the refusal; may be null
 * \return the reader, or null.
 * \par Codes
 * As DBROPEN(); -25 a null handle.
 */
TABULO_API TABULO_TABLE* DBRATTACH(dBASE3* db, const char* path, int16_t* code);

/**
 * \brief Why the last DBROPEN() of the calling thread failed, in words.
 * \return the reason ("its first byte 0x3C names no dBASE version, or its header
 *         is no table's"); empty after a success.
 */
TABULO_API const char* DBRPROBLEM(void);

/**
 * \brief What the open of a table found wrong and read past, in words.
 * \param table the table
 * \param i     which warning, from 0 on
 * \return the warning ("the header counts 10 records, the file holds 12
 *         whole ones"), or null past the last.
 */
TABULO_API const char* DBRWARNING(const TABULO_TABLE* table, int16_t i);

/**
 * \brief What the table's header says.
 * \param table the table
 * \param out   receives the version, counts, lengths, date and memo file
 * \return 0, or -25 for null arguments.
 */
TABULO_API int16_t DBRINFO(const TABULO_TABLE* table, TABULO_TABLE_INFO* out);

/**
 * \brief A field of the table.
 * \param table the table
 * \param i     the field's number, 0 to `columns - 1`
 * \param out   receives the field
 * \return 0; -2 past the last field; -25 null arguments.
 */
TABULO_API int16_t DBRCOLUMN(const TABULO_TABLE* table, int16_t i, TABULO_COLUMN* out);

/**
 * \brief Reads record \p rec_no (1 to `records_in_file`, records past the
 * header's count included) as typed values.
 * \param table  the table
 * \param rec_no the record's number
 * \param values receives one value per field, in field order
 * \param count  the values' room: at most this many are filled
 * \param flag   receives the deletion flag as stored (' ' live, '*'
 *               deleted; other bytes as they are); may be null
 * \return 0; -4 a record marked deleted ('*'), its values read.
 * \par Codes
 * -2 no such record; -24 a read failed; -27 a negative count; -25 null arguments.
 */
TABULO_API int16_t DBRREAD(TABULO_TABLE* table, int32_t rec_no, TABULO_VALUE* values, int16_t count, char* flag);

/**
 * \brief Reads \p count records from \p first on in one call: the values of
 * record `first + i` at `values[i * per_record]`, its deletion flag (as
 * DBRREAD() gives it) at `flags[i]`.
 *
 * The records are read from the file a stretch at a time, not one by one;
 * the values' texts all stay valid until the next read or DBRCLOSE(). Each
 * stretch, as each DBRREAD(), is read whole as writers of the shared mode
 * left it (\ref sharing): the table's change counter is compared before
 * and after and the stretch read again when it moved (under the step lock,
 * shared, when it keeps moving), and the header's count is taken again, so
 * that DBRINFO() then gives the count other handles' appends raised.
 * \param table      the table
 * \param first      the first record's number, from 1
 * \param count      how many records at most
 * \param values     room for `count * per_record` values; may be null when
 *                   per_record is 0 (the flags alone)
 * \param per_record values given per record (the first fields, in field
 *                   order; room past the last field is left as it was)
 * \param flags      room for count deletion flags; may be null
 * \return the number of records read: count, fewer at the file's end, 0
 *         past it.
 * \par Codes
 * -2 first below 1; -24 a read failed; -27 a negative count or per_record;
 * -13 no memory; -25 null arguments.
 * \par Typical use
 * `TABULO_VALUE v[256 * 4]; char f[256];
 *  for (int32_t n = 1, k; (k = DBRREADMANY(t, n, 256, v, 4, f)) > 0; n += k) ...`
 */
TABULO_API int32_t DBRREADMANY(TABULO_TABLE* table, int32_t first, int32_t count, TABULO_VALUE* values,
                               int16_t per_record, char* flags);

/**
 * \brief The code page a language-driver byte (header byte 29) names.
 * \param language the byte
 * \return its name ("CP437", "CP1251", ...), or null for a byte that
 *         names none (0 among them).
 */
TABULO_API const char* DBCODEPAGE(int16_t language);

/**
 * \brief The language-driver byte other programs write for a code page.
 * \param codepage its name, in any case: "CP1251", "cp1251", "1251" and
 *                 "windows-1251" are one
 * \return the byte (1 to 255), or 0 when no byte names the code page
 *         (ISO-8859-1 and UTF-8 among them) or for null.
 */
TABULO_API int16_t DBLANGUAGE(const char* codepage);

/**
 * \brief Records a code page in the language-driver byte of a table open
 * for writing: the header carries it from the handle's close (or
 * NDXFLUSH()) on.
 * \param db       the handle
 * \param language the byte, as DBLANGUAGE() gives it (0 names none)
 * \return 0; -26 a table opened read only; -27 a byte out of 0 to 255;
 *         -25 a null handle.
 */
TABULO_API int16_t DBSETLANGUAGE(dBASE3* db, int16_t language);

/**
 * \brief Closes a table of DBROPEN() and its memo file.
 * \param table the table; null is ignored
 */
TABULO_API void DBRCLOSE(TABULO_TABLE* table);
/** @} */

/* ---- Values from text. ----------------------------------------------------
 * What a front end needs to take a user's text for a field, beyond what the
 * design's setters do (DBSETDATA() reads a number through a double and
 * takes any eight characters as a date; those results stay as they are).
 * Exported from TABULO.DLL at the ordinals DBSETVALUE 70, DBNUMTEXT 71,
 * DBDATETEXT 72, DBLOGTEXT 73 and DBTEXTCUT 74. */

/** \defgroup values Values from text
 * \brief One set of rules for a value written as text: numbers rounded on
 * their decimal digits, dates of the calendar, logical letters and words,
 * texts cut at a character boundary or refused.
 *
 * The calls answer 0 when the value is taken, one of the outcomes below
 * above 0 when it is refused (or, `DB_VALUE_CUT`, taken cut), and a code of
 * #TABULO_ERRORS below 0 for a call that could not be made.
 * @{ */

/** \brief The outcomes of the value calls, one row `X(name, value, meaning)` each. */
#define TABULO_VALUE_OUTCOMES(X)                                                               \
    X(DB_VALUE_TAKEN, 0, "taken")                                                              \
    X(DB_VALUE_CUT, 1, "cut at a character boundary to fit its field")                         \
    X(DB_VALUE_TOO_LONG, 2, "a text longer than its field")                                    \
    X(DB_VALUE_NOT_NUMBER, 3, "not a number")                                                  \
    X(DB_VALUE_TOO_WIDE, 4, "a number with more digits than its field holds")                  \
    X(DB_VALUE_NOT_DATE, 5, "not a date of the calendar (YYYY-MM-DD or YYYYMMDD)")             \
    X(DB_VALUE_NOT_LOGICAL, 6, "not a logical value (T, Y, F, N or ?)")                        \
    X(DB_VALUE_NO_TYPE, 7, "a field of a type that is not written from text")

#define TABULO_VALUE_ENUM_(name, value, text) name = (value),
/** \brief The outcomes as constants: `DB_VALUE_TAKEN`, `DB_VALUE_CUT`, ...
 * (the rows of #TABULO_VALUE_OUTCOMES). */
enum tabulo_value_outcome { TABULO_VALUE_OUTCOMES(TABULO_VALUE_ENUM_) };
#undef TABULO_VALUE_ENUM_

/** \brief DBSETVALUE() flag: cut a text longer than its C field at a
 * character boundary (answering `DB_VALUE_CUT`) instead of refusing it. */
#define DB_VALUE_ALLOW_CUT 1

/**
 * \brief Sets a field of a record buffer from a value's text, by the rules
 * of this group.
 *
 * By the field's type: C takes the text as it is, blank-padded; a longer
 * one is refused (`DB_VALUE_TOO_LONG`) or, with #DB_VALUE_ALLOW_CUT, cut to
 * the longest prefix that fits and ends on a character boundary of
 * \p code_page (see DBTEXTCUT()). N is rounded as DBNUMTEXT() rounds it, D
 * checked as DBDATETEXT() checks it, L read as DBLOGTEXT() reads it. M
 * appends the text to the memo file as DBSETDATA() does. A text that is
 * empty or blanks only makes the field blank (no memo for M), the null of
 * these tables. For N, D and L, blanks and tabs around the text are
 * ignored.
 * \param db        the handle
 * \param record    the record buffer
 * \param fieldname the field's name
 * \param text      the value, zero-terminated, in the table's code page
 * \param code_page the code page of the text: 932, 936, 949 or 950 for the
 *                  double-byte ones, 65001 for UTF-8, any other (0) for one
 *                  byte a character
 * \param flags     0 or #DB_VALUE_ALLOW_CUT
 * \return 0 set; `DB_VALUE_CUT` set cut; an outcome above 0 refused, the
 *         record unchanged.
 * \par Codes
 * -25 null arguments; -14 no such field; -26 a table opened read only; for
 * M the codes of DBSETDATA().
 */
TABULO_API int16_t DBSETVALUE(dBASE3* db, char* record, const char* fieldname, const char* text, int32_t code_page,
                              int16_t flags);

/**
 * \brief A number's text rounded to a field's decimals and laid out as the
 * field stores it.
 *
 * The text is an optional sign, digits with an optional point (a digit at
 * least), and an optional exponent (`1.5e3`), with blanks around allowed.
 * It is rounded half away from zero on its decimal digits as written, as
 * dBASE rounds: 1.005 to two places is 1.01, -0.015 is -0.02, 2.5 to none
 * is 3; no double is in the way, so any number of digits keeps its value.
 * The result has a 0 before the point of a number below 1, no sign for a
 * number rounded to zero, and is right-aligned in \p width characters.
 * \param text     the number
 * \param width    the field's width, 1 to 255
 * \param decimals the field's decimals, 0 or more
 * \param out      receives \p width characters and a terminating zero
 * \return 0; `DB_VALUE_NOT_NUMBER` (hexadecimal, `inf` and `nan` are none);
 *         `DB_VALUE_TOO_WIDE` when the rounded number needs more than
 *         \p width characters.
 * \par Codes
 * -25 a null text or out; -27 a width out of range.
 */
TABULO_API int16_t DBNUMTEXT(const char* text, int16_t width, int16_t decimals, char* out);

/**
 * \brief A date's text checked against the calendar, as a D field stores it.
 * \param text `YYYYMMDD`, or `YYYY-MM-DD` with `-`, `/` or `.` twice, of a
 *             day of the years 1 to 9999; blanks around allowed
 * \param out  receives the eight digits YYYYMMDD and a terminating zero
 * \return 0; `DB_VALUE_NOT_DATE` (`2024-13-01`, `2023-02-29`, `00000000`).
 * \par Codes
 * -25 a null text or out.
 */
TABULO_API int16_t DBDATETEXT(const char* text, char* out);

/**
 * \brief A logical's text as an L field stores it.
 * \param text T, t, Y, y or the words TRUE, YES, .T., 1 for true; F, f, N,
 *             n or FALSE, NO, .F., 0 for false (words in either case); ?
 *             for unknown; blanks around allowed
 * \param out  receives `T`, `F` or `?` and a terminating zero
 * \return 0; `DB_VALUE_NOT_LOGICAL`.
 * \par Codes
 * -25 a null text or out.
 */
TABULO_API int16_t DBLOGTEXT(const char* text, char* out);

/**
 * \brief How much of a text fits a width without splitting a character.
 *
 * The longest prefix of the \p length bytes of \p text of at most \p width
 * bytes that ends on a character boundary of \p code_page: 932 (Shift JIS),
 * 936, 949 and 950 (a lead byte from 0x81 begins two bytes), 65001
 * (UTF-8); in any other a character is a byte. A byte that begins no
 * character of the code page, or a sequence the text cuts short, counts as
 * one character.
 * \param text      the text (not necessarily terminated)
 * \param length    its bytes, 0 or more
 * \param width     the bytes available, 0 or more
 * \param code_page as for DBSETVALUE()
 * \param chars     receives the characters of the prefix; may be null
 * \return the bytes of the prefix (\p length when the whole text fits).
 * \par Codes
 * -25 a null text; -27 a negative length or width.
 * \par Typical use
 * `DBTEXTCUT(s, n, n, 936, &all)` counts the characters of a whole text.
 */
TABULO_API int32_t DBTEXTCUT(const char* text, int32_t length, int32_t width, int32_t code_page, int32_t* chars);
/** @} */

/* ---- Key expressions. -----------------------------------------------------
 * The library's one evaluator of index key expressions, for programs that
 * show, check or choose indexes. Exported from TABULO.DLL at the ordinals
 * DBKEYCHECK 84 and DBKEYMAKE 85. */

/** \defgroup keyexpr Key expressions
 * \brief What an index key expression means over a table, and the key it
 * makes from a record.
 *
 * A key expression is written as dBASE writes it: field names in any case,
 * blanks anywhere, character values joined with `+` (or `-`, which moves
 * the left value's trailing blanks to the end), arithmetic on numbers and
 * dates, string literals in quotes or brackets, comparisons and .AND.,
 * .OR., .NOT. for IIF(), and the functions UPPER, LOWER, TRIM (RTRIM),
 * LTRIM, ALLTRIM, SUBSTR, LEFT, RIGHT, STR, DTOS, DTOC, CTOD, VAL, IIF,
 * DAY, MONTH, YEAR, SPACE and REPLICATE (each also by its first four
 * letters or more). Field names joined by `+` alone (`LAST+FIRST`,
 * `CODE+AMT`) keep the library's rule: the fields' stored text one after
 * another, N and D fields included. An index whose expression the table
 * cannot evaluate opens and reads as ever; every write that would change it
 * is refused with the code DBKEYCHECK() gives, so that it never goes stale.
 * @{ */

/** \brief What DBKEYCHECK() tells of an expression. */
typedef struct DBKEYINFO {
    char key_type;          /**< 'C' character, 'N' number, 'D' date */
    int16_t key_length;     /**< C: the value's length for a record of blank
                                 fields (what dBASE fixes at creation; an index
                                 holds 1 to 100); N and D: 8 */
    int16_t field_count;    /**< fields the expression names, at most 32; after
                                 a refusal for a name two fields bear, 2: those two */
    int16_t fields[32];     /**< their numbers (0 the first field), in order of first use */
    char problem[96];       /**< why the expression was refused; empty after success */
} DBKEYINFO;

/**
 * \brief Whether the table of a handle can evaluate a key expression, and
 * the key it gives: its type, its length and the fields it names.
 *
 * This is the test of whether an index (its header's expression) belongs to
 * a table: a table that lacks a field it names, or has two fields of that
 * name, cannot make its keys. Only the handle's table is used.
 * \param db         the handle
 * \param expression the key expression, at most 100 characters read
 * \param info       receives the key's shape and, on a refusal, the reason;
 *                   may be null
 * \return 0 when every record of the table gives a key.
 * \par Codes
 * -14 a name that is no field of the table, or an operand missing (an empty
 * expression, one ending in '+'); -29 an unknown function, a syntax or type
 * fault, an L or M field as the key, a name two fields bear (the problem
 * names both), a field lying outside the record; -13 no memory; -25 null
 * arguments.
 * \par Typical use
 * `DBKEYINFO k; if (DBKEYCHECK(db, "UPPER(NAME)", &k) == 0) ...` before
 * DBCREATNDX(), to give the key type "C<k.key_length>".
 */
TABULO_API int16_t DBKEYCHECK(dBASE3* db, const char* expression, DBKEYINFO* info);

/**
 * \brief The key an expression makes from a record, as an index of it
 * stores it.
 *
 * A character key is cut or filled with blanks to \p key_length (0: to the
 * length DBKEYCHECK() gives); a numeric or date key is the 8 bytes of a
 * little-endian double (a date as the number YYYYMMDD, a blank date 0). A
 * zero byte follows the key.
 * \param db         the handle
 * \param expression the key expression
 * \param record     a record of the table (DBRECLEN() bytes, deletion flag first)
 * \param key_length the index's key length, or 0
 * \param key        receives the key and its zero byte
 * \param size       bytes of \p key
 * \return the key's length (0 or more), or a negative code.
 * \par Codes
 * Those of DBKEYCHECK(); -27 a \p size that cannot hold the key and its
 * zero byte, or a negative \p key_length.
 */
TABULO_API int16_t DBKEYMAKE(dBASE3* db, const char* expression, const char* record, int16_t key_length, char* key,
                             int16_t size);
/** @} */

/* ---- Indexes that belong to a table. --------------------------------------
 * Beyond the design too, exported from TABULO.DLL at the ordinal
 * DBINDEXES 86. */

/** \defgroup owners Indexes that belong to a table
 * \brief Which index files beside a table are the table's, by evidence.
 * @{ */

/** \brief What DBINDEXES() found an index file beside a table to be. */
enum tabulo_index_verdict {
    DB_INDEX_BELONGS = 0,   /**< the table's, and its sampled entries agree with it */
    DB_INDEX_STALE = 1,     /**< the table's, but out of step with it: rebuild it (DBCREATNDX()) */
    DB_INDEX_OTHER = 2,     /**< not the table's: the table cannot make its keys, or another table owns it */
    DB_INDEX_UNDECIDED = 3  /**< the evidence places it with no one table: never to be written */
};

/** \brief One index file beside a table, with the verdict on it. */
typedef struct DB_INDEX_FILE {
    char tag[TABULO_PATH_MAX];     /**< the file's name without its extension */
    char file[TABULO_PATH_MAX];    /**< the file's path */
    char owner[TABULO_PATH_MAX];   /**< the table file it belongs to, when one was found; else "" */
    char reason[TABULO_PATH_MAX];  /**< why, in words (cut to fit) */
    int16_t verdict;               /**< a #tabulo_index_verdict */
} DB_INDEX_FILE;

/**
 * \brief Lists the index files (.NDX) in the table's directory, by name,
 * each with a verdict on whether it belongs to the table.
 *
 * The tables of the directory that can make an index's keys (the key
 * builder of DBWRITE() takes its expression over their fields) are its
 * candidates; a table that lacks a field the expression names is not its
 * owner, and one that has them but cannot make its keys cannot tell.
 * When the table is the only one, the index is the table's; when several
 * are, up to 64 entries sampled across the index decide: each names a
 * record of the owner that makes exactly its key (when they fit several
 * tables, the one the index is in step with owns it, which for an index
 * with no entries is the one table with no live records; when they fit none
 * whole, the one that at least half of them and more than any other fit,
 * else the one most of whose sampled live records have their keys in the
 * index under any record number, as after a pack that left the index out;
 * the index is then stale). An index of the
 * table is stale when a sampled entry names a record that makes another key
 * or none, when one of up to 64 live records sampled across the table (the
 * last one included) has no entry, or when it was left marked as not closed
 * after a change. An index that cannot be placed with one table (its header
 * unreadable, entries that fit no candidate or several, a table beside that
 * cannot be read and might be the owner) is #DB_INDEX_UNDECIDED. So is a
 * second name of one index file (a symbolic or hard link to another listed):
 * the file is judged once, under its name that is no symbolic link (else
 * the first by name), so that no open holds it twice; a symbolic link to a
 * file elsewhere, since writes never go through one to another folder's
 * file; and a file no tag opens: one whose name is longer than a tag's 8
 * characters, or differs only in case from another's and is not TAG.NDX
 * exactly (tags are found in any case, the exact name first). Files whose
 * name begins with `~` (scratch files) are passed over.
 *
 * Call it before opening the table for writing, which may keep other opens
 * out. The first \p size files go to \p list; the result counts them all,
 * so that a call with size 0 tells how many to allocate.
 * \param database the table's name, as DBSOPEN() takes it
 * \param list     receives the files; may be null when \p size is 0
 * \param size     entries of \p list
 * \return the number of index files beside the table (0 or more), or a
 *         negative code.
 * \par Codes
 * -91 the table cannot be opened to read; -14, -20 as for a name DBSOPEN()
 * refuses; -13 no memory; -24 the directory cannot be listed; -25 a null
 * name, a negative size, or a null list with a size above 0.
 * \par Typical use
 * `int16_t n = DBINDEXES("PEOPLE", NULL, 0); DB_INDEX_FILE* l = calloc(n, sizeof *l);
 * DBINDEXES("PEOPLE", l, n);` then open the table with the tags whose
 * verdict is #DB_INDEX_BELONGS.
 */
TABULO_API int16_t DBINDEXES(const char* database, DB_INDEX_FILE* list, int16_t size);
/** @} */

/* ---- Many records a call. ------------------------------------------------
 * For a front end that appends or reads many rows: one call for a batch
 * rather than one for every value or record. Beyond the design, exported
 * from TABULO.DLL at the ordinals DBWRITEMANY 95, DBRREADLIST 96 and
 * DBREADSTEPS 97. */

/** \defgroup many Many records a call
 * \brief Appending a batch of rows given as their values' texts, by the
 * rules of the group \ref values; walking an index many records a call
 * and reading the records of a list of numbers through the reader.
 * @{ */

/** \brief Where DBWRITEMANY() stopped. */
typedef struct DB_WRITE_STOP {
    int32_t row;    /**< the row refused (0 the first), or -1 when none was */
    int16_t field;  /**< its field, a position in the names given, or -1
                         when the append refused the record */
    int16_t code;   /**< DBSETVALUE()'s answer for the field (an outcome
                         above 0 or a code below 0), else DBWRITE()'s code */
} DB_WRITE_STOP;

/**
 * \brief Appends rows, each a record whose named fields are set from texts
 * as DBSETVALUE() sets them (the others blank), in order, as DBWRITE()
 * appends (into the batch when one is on, DBBATCH()).
 *
 * The texts are laid out field by field: the \p rows texts of the first
 * field named, then those of the second, and so on, each zero-terminated.
 * In each row the memo fields are set last, so that a value refused stores
 * no memo. The first row refused (a value DBSETVALUE() refuses, or an
 * append DBWRITE() refuses, such as a duplicate of a unique key) stops the
 * call: the rows before it stay appended, it and those after are not.
 * \param db         the handle
 * \param fieldnames the fields, a null-terminated list of names
 * \param texts      the texts, \p length bytes
 * \param length     bytes of \p texts
 * \param rows       the rows, 0 or more
 * \param code_page  as for DBSETVALUE()
 * \param flags      as for DBSETVALUE(): a text cut to its field
 *                   (#DB_VALUE_ALLOW_CUT) counts as set
 * \param stop       receives the row that stopped the call, if one did; may
 *                   be null
 * \return the rows appended, \p rows when all were; a code below 0 when no
 *         row was tried.
 * \par Codes
 * -25 a null handle or list, or null texts with a length above 0; -26 a
 * table opened read only; -14 a name that is no field; -27 a negative
 * count or length, or texts that end before the rows' texts do.
 * \par Typical use
 * `const char* names[] = {"NAME", "BORN", NULL};
 * DBWRITEMANY(db, names, "Ann\0Bob\0" "2001-02-03\0\0", 19, 2, 0, 0, &stop)`
 * appends Ann, born 2001-02-03, and Bob with a blank date.
 */
TABULO_API int32_t DBWRITEMANY(dBASE3* db, const char* const* fieldnames, const char* texts, int32_t length,
                               int32_t rows, int32_t code_page, int16_t flags, DB_WRITE_STOP* stop);

/**
 * \brief Takes many steps through the current index, each as DBREADNEXT()
 * (or DBREADPRIOR()) takes it, in one call: one step of a shared handle,
 * which other handles' changes do not split.
 *
 * Each step reaches the next live record; its number goes to \p rec_nos
 * and its bytes (DBRECLEN()) to \p records, one after another. The handle
 * stands where the last step left it, as after that many DBREADNEXT()
 * calls. The call stops at the index's end or a failure.
 * \param db       the handle, its current index chosen (DBREADFIRST(), ...)
 * \param backward 0 forwards (DBREADNEXT()), else backwards (DBREADPRIOR())
 * \param count    steps to take, 0 or more
 * \param rec_nos  receives the records' numbers, \p count of them
 * \param records  receives the records, `count * DBRECLEN()` bytes
 * \param end      receives 0 when every step was taken, else the code of
 *                 the step that stopped the call (-2 the end, -3 the
 *                 beginning, or a failure); may be null
 * \return the steps taken, 0 or more; a code below 0 when the first step
 *         failed with one other than the ends, or the call could not be made.
 * \par Codes
 * Those of DBREADNEXT(); -25 null arguments; -27 a negative count.
 */
TABULO_API int32_t DBREADSTEPS(dBASE3* db, int16_t backward, int32_t count, int32_t* rec_nos, char* records,
                               int16_t* end);

/**
 * \brief Reads the records of a list of record numbers, in the list's
 * order, each as DBRREADMANY() reads it: \p per_record values a record
 * (the first of them for the first record, and so on), their flags, and
 * their texts (and memos) copied into \p texts, where the values point.
 *
 * A record the list names twice is read twice. The call ends early at a
 * number past the table's records, at a read that fails, and before a
 * record whose texts no longer fit \p texts: then the records read so far
 * count, and a call from there on answers for the one that stopped it.
 * \param table      the table
 * \param rec_nos    the record numbers, \p count of them
 * \param count      0 or more
 * \param values     receives `count * per_record` values
 * \param per_record values a record, as for DBRREADMANY()
 * \param flags      receives each record's deletion flag; may be null
 * \param texts      receives the texts the values point to
 * \param size       bytes of \p texts
 * \return the records read, from the list's first on.
 * \par Codes
 * For the first record only: -2 a number out of the table's records, the
 * codes of DBRREADMANY(), and -27 when its texts do not fit \p size (a
 * larger buffer reads it). Else -25 null arguments; -27 a negative count,
 * per_record or size.
 * \par Typical use
 * Record numbers taken from an index a batch at a time (DBREADNEXT()),
 * read in one call.
 */
TABULO_API int32_t DBRREADLIST(TABULO_TABLE* table, const int32_t* rec_nos, int32_t count, TABULO_VALUE* values,
                               int16_t per_record, char* flags, char* texts, int32_t size);
/** @} */

/* ---- A record in hand, decoded. -------------------------------------------
 * Beyond the design too, exported from TABULO.DLL at the ordinal
 * DBRDECODE 99. */

/** \defgroup decode A record in hand, decoded
 * \brief The typed values of a record the program already holds, as a read
 * of DBSOPEN() (DBREADIDX(), DBREADREC(), DBREADNEXT(), ...) gave it, so
 * that a record found through an index or read inside a transaction is not
 * read a second time to be typed.
 * @{ */

/**
 * \brief Decodes the record \p record (deletion flag first, the table's
 * record length) into typed values by the rules of DBRREAD(): the same
 * values, notes and texts as DBRREAD() of that record gives. Memos are read
 * from the reader's memo file.
 *
 * The record's bytes are not kept: the values' texts are the reader's, valid
 * until its next read or decode or its DBRCLOSE().
 * \param table  a reader of the table the record is of (DBROPEN() or
 *               DBRATTACH())
 * \param record the record's bytes
 * \param length their number: the table's record length (DBRINFO())
 * \param values receives one value per field, in field order
 * \param count  the values' room: at most this many are filled
 * \param flag   receives the deletion flag as stored; may be null
 * \return 0; -4 a record marked deleted ('*'), its values decoded.
 * \par Codes
 * -27 a length other than the record length, or a negative count; -13 no
 * memory; -25 null arguments.
 * \par Typical use
 * `if (DBREADIDX(db, "BYID", id, rec) == 0) DBRDECODE(t, rec, DBRECLEN(db), v, n, NULL);`
 */
TABULO_API int16_t DBRDECODE(TABULO_TABLE* table, const char* record, int32_t length, TABULO_VALUE* values,
                             int16_t count, char* flag);
/** @} */

/* ---- What the tool inspects. ----------------------------------------------
 * Beyond the design too: what a checking or repairing program needs to see
 * of the files as stored, which the calls above read past or refuse.
 * Exported from TABULO.DLL at the ordinals DBNDXINSPECT 100, DBNDXSTEP 101,
 * DBTABLEFACTS 102, DBFILENAME 103, DBMEMOINSPECT 104, DBMEMOCOUNTER 105,
 * DBCOPYTABLE 106, DBBUILDNDX 107, DBSETFIELD 108, DBRECALL 109, DBHOLD 110,
 * DBUNHOLD 111, DBTABLEHEAD 117, DBFIELDCHECK 118, DBMEMOEND 119 and
 * DBKEYTYPECHECK 120. */

/** \defgroup inspect An index file as stored
 * \brief The header of an index file, whether it was left open, and the
 * invariant checker's verdict on its tree, in numbers and in words.
 * @{ */

/** \brief What the index checker finds wrong in a tree. */
enum tabulo_ndx_fault {
    DB_NDX_HEADER = 0,     /**< the header's sizes or block numbers are inconsistent */
    DB_NDX_RANGE = 1,      /**< a child block outside [1, next_block) */
    DB_NDX_REVISIT = 2,    /**< a block reached a second time */
    DB_NDX_UNREADABLE = 3, /**< a block cannot be read (detail: the code) */
    DB_NDX_COUNT = 4,      /**< an entry count outside the capacity, or an empty block below the root */
    DB_NDX_KIND = 5,       /**< the child fields of a block disagree on leaf or branch */
    DB_NDX_ORDER = 6,      /**< a key below the one before it, in or across leaves */
    DB_NDX_DUPLICATE = 7,  /**< equal keys in a unique index */
    DB_NDX_BRANCH_KEY = 8, /**< a branch key differs from the highest key below it */
    DB_NDX_RECORD = 9,     /**< a record number below 1 or above the bound */
    DB_NDX_DEPTH = 10      /**< deeper than the 27 levels a search can reach */
};

/** \brief How far DBNDXINSPECT() goes. */
enum tabulo_ndx_inspect {
    DB_INSPECT_HEADER = 0, /**< the header alone, also of an index left open */
    DB_INSPECT_OPEN = 1,   /**< and opened to read, as DBSOPEN() opens its indexes (its refusals) */
    DB_INSPECT_WALK = 2    /**< and its whole tree walked by the invariant checker */
};

/** \brief One problem the checker found in an index. */
typedef struct DB_NDX_PROBLEM {
    int32_t block;   /**< the block concerned; 0 the header */
    int16_t entry;   /**< the entry's position in it; -1 the block as a whole */
    int16_t fault;   /**< a #tabulo_ndx_fault */
    int32_t detail;  /**< the value at fault: a count, a child block, a record number, levels, or a code */
    char text[128];  /**< the problem in words ("block 7, entry 3: record number out of range (record 999)") */
} DB_NDX_PROBLEM;

/** \brief What DBNDXINSPECT() tells of an index file. */
typedef struct DB_NDX_REPORT {
    NDX_HEADER header;        /**< the header as stored (filled whenever it could be read) */
    int16_t left_open;        /**< 1: marked as not closed after a change, and no other open writes it */
    int16_t walked;           /**< 1: the tree was walked; the counts below are filled */
    int16_t depth;            /**< levels of the tree */
    int16_t byte_ordered;     /**< 1: a numeric index ordered by its keys' bytes (an older version's): rebuild it */
    int32_t blocks;           /**< blocks reached */
    int32_t entries;          /**< leaf entries reached */
    int32_t problems;         /**< problems found, more than are listed when there are many */
    int16_t listed;           /**< problems in list: the first found, at most 64 */
    DB_NDX_PROBLEM list[64];  /**< the first problems found, in the order the walk met them */
} DB_NDX_REPORT;

/**
 * \brief Reads an index file's header and, as far as asked, opens it and
 * walks its tree with the invariant checker (the checker the library's own
 * tests use), without changing the file.
 *
 * The header is read also when the index is marked as left open by a writer
 * that stopped (`left_open`), which the open then refuses. A walk reads
 * every block once, bounded by the file; an index found out of key order is
 * reported, never mended.
 * \param index      the index file's name (".NDX" is added when it has no extension)
 * \param what       a #tabulo_ndx_inspect
 * \param max_record record numbers above it are problems (#DB_NDX_RECORD);
 *                   0 bounds none
 * \param out        receives the report (zeroed first)
 * \return 0 when the index was read as far as asked; else a negative code,
 *         with what was read before it in \p out.
 * \par Codes
 * -93 no such file, or an index left open (DBLASTERROR() names the module
 * NLEFTOPEN, and `left_open` is 1) that #DB_INSPECT_OPEN refuses; -24 the
 * header cannot be read; -29 a header no index has; -13 no memory; -14,
 * -20 the name; -27 \p what or \p max_record out of range; -25 null arguments.
 * \par Typical use
 * `DB_NDX_REPORT r; if (DBNDXINSPECT("BYNAME.NDX", DB_INSPECT_WALK, DBRECCOUNT(db), &r) == 0)
 *  for (int16_t i = 0; i < r.listed; ++i) puts(r.list[i].text);`
 */
TABULO_API int16_t DBNDXINSPECT(const char* index, int16_t what, int32_t max_record, DB_NDX_REPORT* out);
/** @} */

/** \defgroup entries An index's entries
 * \brief A walk through the entries of an open index of a handle, in key
 * order: each entry's key as stored and the record it names, also of
 * records marked deleted, which the reads of \ref reading pass over.
 * @{ */

/** \brief The steps of DBNDXSTEP(). */
enum tabulo_ndx_step {
    DB_STEP_FIRST = 0, /**< to the first entry */
    DB_STEP_LAST = 1,  /**< to the last entry */
    DB_STEP_NEXT = 2,  /**< to the entry after the one the last step arrived at */
    DB_STEP_PRIOR = 3, /**< to the entry before it */
    DB_STEP_FIND = 4,  /**< to the first entry whose key is the key given, or the next greater */
    DB_STEP_KEY = 5,   /**< no step: the search key a text makes, as DBREADIDX() makes it */
    DB_STEP_RECORD = 6 /**< no step: the key a record makes for the index, as the writes make it */
};

/** \brief An entry of an index, as DBNDXSTEP() arrives at it. */
typedef struct DB_NDX_ENTRY {
    int32_t rec_no;     /**< the record it names */
    int32_t block;      /**< the leaf block holding it */
    int16_t entry;      /**< its position in the block */
    int16_t key_length; /**< bytes of key */
    char key[101];      /**< the key as stored, a zero byte after it */
} DB_NDX_ENTRY;

/**
 * \brief Steps through the entries of an open index of a handle.
 *
 * The walk is the index's own path, which DBREADFIRST() and the other reads
 * through that index also move: a walk goes on from where the last of them
 * arrived. An entry naming a record past the table is given as it is, for
 * the caller to judge (the index checker, DBNDXINSPECT(), reports it).
 * On a handle of the shared mode each step is one step under the step lock
 * (shared), as DBREADNEXT() is: what other handles changed since is taken
 * first, and a walk through an index another handle changed goes on from
 * the entry it last arrived at (-36 when the lock is not had in time).
 * \param db   the handle
 * \param tag  the index's tag, as opened
 * \param how  a #tabulo_ndx_step
 * \param key  #DB_STEP_FIND: the key, `key_length` bytes as an entry stores
 *             it (as #DB_STEP_KEY or #DB_STEP_RECORD give it); #DB_STEP_KEY:
 *             the lookup text (zero-terminated); #DB_STEP_RECORD: a record
 *             of the table (DBRECLEN() bytes); else unused, may be null
 * \param out  receives the entry (#DB_STEP_KEY, #DB_STEP_RECORD: the key alone)
 * \return 0 arrived at an entry (#DB_STEP_FIND: of the key); -22
 *         #DB_STEP_FIND arrived at the next greater key; -2 past the last
 *         entry, or none (an empty index); -3 before the first.
 * \par Codes
 * -36 the step lock not had in time (a shared handle).
 * -2 and -27 also for #DB_STEP_NEXT before any step; -34 a key below the one
 * before it (the step arrived all the same); -24 a block that cannot be
 * read; -14 no open index of the tag; -27 an unknown step; #DB_STEP_RECORD:
 * the codes of DBKEYMAKE() for an expression the table cannot evaluate; -25
 * null arguments (a null key for #DB_STEP_FIND, #DB_STEP_KEY or
 * #DB_STEP_RECORD among them).
 */
TABULO_API int16_t DBNDXSTEP(dBASE3* db, const char* tag, int16_t how, const char* key, DB_NDX_ENTRY* out);
/** @} */

/** \defgroup facts A table's header as stored
 * \brief What a handle's table file holds, as stored: lengths of 16 bits
 * without a sign, the version and language bytes, the update date's bytes,
 * the mark of a change never closed; its length now and the whole records
 * it holds; file names as the library completes them; files held in a
 * sharing mode.
 * @{ */

/** \brief Version bytes of dBASE III tables, the ones the handles write. */
enum tabulo_dbase3_version {
    DB_VERSION_PLAIN = 0x03, /**< a dBASE III table without a memo file */
    DB_VERSION_MEMO = 0x83   /**< a dBASE III table with a memo file (.DBT) */
};

/** \brief What DBTABLEFACTS() tells of a handle's table file. */
typedef struct DB_TABLE_FACTS {
    uint8_t version;         /**< the version byte (byte 0) */
    uint8_t language;        /**< the language-driver byte (byte 29): 0 names no code page */
    uint8_t update[3];       /**< the update date's bytes (1-3) as stored: year after 1900, month, day */
    uint8_t memo_open;       /**< 1: a memo file is open beside the table */
    int16_t left_open;       /**< 1: the mark of a change never closed is set (byte 30), by another open or by this one */
    int16_t writer_at_work;  /**< 1: another open writes the table now; 0 none; -1 the host cannot tell */
    int16_t fields;          /**< field descriptors the handle read */
    int32_t header_length;   /**< the header length as stored, 0 to 65535 */
    int32_t record_length;   /**< the record length as stored, 0 to 65535 */
    int32_t records;         /**< the handle's record count */
    int64_t file_size;       /**< the file's length now in bytes, -1 when it cannot be had */
    int64_t whole_records;   /**< whole records the file holds after the header (0 for lengths that are none) */
} DB_TABLE_FACTS;

/**
 * \brief The header facts and the length of a handle's table file.
 * \param db  the handle
 * \param out receives the facts (zeroed first)
 * \return 0; -25 null arguments.
 */
TABULO_API int16_t DBTABLEFACTS(dBASE3* db, DB_TABLE_FACTS* out);

/**
 * \brief A file name as DBSOPEN() completes it: the extension added when
 * the name has none, the rest as given (separators and a drive prefix are
 * read by the open).
 * \param name      the name as given
 * \param extension the extension to add ("DBF", "NDX", "DBT"), at most 3 characters
 * \param out       receives the name, TABULO_PATH_MAX bytes
 * \return 0; -14 an extension of more than 3 characters (in \p name or
 *         given); -20 a directory that does not exist; -25 null arguments.
 */
TABULO_API int16_t DBFILENAME(const char* name, const char* extension, char* out);

/**
 * \brief Opens a file in an open mode of \ref open_modes and keeps it open,
 * so that its sharing mode keeps other programs' opens out (as the
 * handles' opens do) until DBUNHOLD().
 * \param file the file's name, as given
 * \param mode the open mode (DB_READ, DB_READWRITE with DB_DENY_WRITE, ...)
 * \return the hold (0 or more), or a negative code: -91 the file cannot be
 *         opened in the mode (no such file, or another open's sharing mode
 *         refuses it); -27 a mode of unknown bits; -25 a null name.
 */
TABULO_API int16_t DBHOLD(const char* file, int16_t mode);

/**
 * \brief Closes a file of DBHOLD().
 * \param hold the hold
 * \return 0; -27 for a number that is no hold of DBHOLD() open now.
 */
TABULO_API int16_t DBUNHOLD(int16_t hold);
/** @} */

/** \defgroup head A table file's header, of any version
 * \brief What a table file's first bytes say as the reader reads them, for
 * files no handle opens, damaged ones among them: the version in words,
 * where the field list lies and ends, the bytes a version keeps after it,
 * the update date decoded.
 * @{ */

/** \brief What DBTABLEHEAD() reads of a table file's header. */
typedef struct DB_TABLE_HEAD {
    char version_name[24]; /**< the version in words, as DBRINFO() names it; empty: a first byte the reader takes for none */
    uint8_t version;       /**< the version byte (byte 0) */
    uint8_t family;        /**< 1: a version byte of the dBASE family (dBASE II to 7 and FoxPro in its low three bits,
                                Visual FoxPro's), read here or not */
    uint8_t update[3];     /**< bytes 1-3 as stored: the update date's year, month and day in the 32-byte layouts */
    uint8_t short_file;    /**< 1: the file is shorter than any table's header (32 bytes) */
    int16_t date;          /**< 1: the update date is one (year, month, day); 0: none stored (zeros); -1: bytes that are no date */
    int16_t year;          /**< its year: a year byte below 80 is after 1999 */
    int16_t month;         /**< its month, 1-12 */
    int16_t day;           /**< its day */
    int16_t fields;        /**< field descriptors before the terminator byte; -1: none ends the list (or a descriptor
                                whose name begins with a blank or control byte comes first) */
    int32_t fields_at;     /**< where the field descriptors begin (32; dBASE 7 68; dBASE II 8) */
    int32_t descriptor;    /**< bytes of a field descriptor (32; dBASE 7 48; dBASE II 16) */
    int32_t list_end;      /**< the byte after the terminator; -1 without one */
    int32_t backlink;      /**< bytes the version keeps between the field list and the records (Visual FoxPro's
                                database backlink, 263); 0 none */
    int64_t file_size;     /**< the file's length */
} DB_TABLE_HEAD;

/**
 * \brief Reads a table file's header as stored, whatever its version and
 * whether or not it is damaged, without opening it as a table.
 *
 * The version is told by the reader's probe of the first bytes (as
 * DBROPEN() tells it); a first byte it takes for none is read in the 32-byte
 * layout of dBASE III. The field list is read up to its terminator, within
 * the file and the 65535 bytes a header can hold.
 * \param path the table's file name (".DBF" is added when it has no extension)
 * \param out  receives what the header says (zeroed first)
 * \return 0, also for a file that is no table (it says how); -91 no such file,
 *         or it cannot be opened; -24 a read failed; -14, -20 the name; -25
 *         null arguments.
 * \par Typical use
 * `DB_TABLE_HEAD h; if (DBTABLEHEAD("PEOPLE", &h) == 0 && h.fields < 0) puts("no terminator ends the field list");`
 */
TABULO_API int16_t DBTABLEHEAD(const char* path, DB_TABLE_HEAD* out);
/** @} */

/** \defgroup fieldrule A field definition
 * \brief The rule DBCREAT() applies to each field of its list, for a
 * program that checks definitions before it makes a table, or the fields
 * of a table made elsewhere.
 * @{ */

/**
 * \brief Whether DBCREAT() takes a field: its name, its type letter, its
 * width and decimals, with the width the field takes in the record.
 *
 * A name has 1 to 10 bytes (of any value; DBCREAT() stores them as given).
 * The types are C (width 1 to 254, no decimals), N (width 1 to 20;
 * decimals 0, or at most the width less 2: room for a digit and the
 * point), and D, L, M, whose width is fixed (8, 1, 10) and given here as 0
 * with decimals 0. The type letter is compared as given (upper case). The
 * record-length limit of a whole list (4000 bytes) is DBCREAT()'s own.
 * \param name     the field's name; null: the type alone is checked
 * \param type     the type letter; 0: the name alone is checked
 * \param width    C and N: the width; D, L, M: 0
 * \param decimals N: the decimals; else 0
 * \param why      receives the reason of a refusal in words ("C needs a width
 *                 from 1 to 254, as in C20"), empty when taken, cut to fit;
 *                 may be null with size 0
 * \param size     bytes of \p why
 * \return the width the field takes in the record (1 to 254; D 8, L 1,
 *         M 10), 0 for a name alone taken; -29 refused, the code DBCREAT()
 *         gives for such a field; -27 a negative size, or a null why with a
 *         size.
 * \par Typical use
 * `char why[96]; if (DBFIELDCHECK("AMOUNT", 'N', 10, 2, why, sizeof why) < 0) puts(why);`
 * `DBFIELDCHECK(NULL, 'D', 0, 0, NULL, 0)` gives the width of every D field, 8.
 */
TABULO_API int16_t DBFIELDCHECK(const char* name, char type, int32_t width, int32_t decimals, char* why, int32_t size);

/**
 * \brief Whether an index takes a key of a type and length: the rule
 * DBCREAT() and DBCREATNDX() apply to a key type of their index lists.
 *
 * C keys hold 1 to 100 characters; N and D keys are 8 bytes (a double),
 * their length given here as 0.
 * \param type   'C', 'N' or 'D' (upper case)
 * \param length C: the key's characters; N, D: 0
 * \param why    receives the reason of a refusal in words ("a key of 120
 *               characters (1 to 100 can be indexed)"), empty when taken,
 *               cut to fit; may be null with size 0
 * \param size   bytes of \p why
 * \return the key length the index stores (C: \p length; N, D: 8); -29
 *         refused; -27 a negative size, or a null why with a size.
 */
TABULO_API int16_t DBKEYTYPECHECK(char type, int32_t length, char* why, int32_t size);
/** @} */

/** \defgroup memofile A memo file's blocks
 * \brief A handle's memo file as stored: its counter (the next free block),
 * its length, blocks past the counter, and a memo by its block.
 * @{ */

/** \brief How far DBMEMOINSPECT() goes. */
enum tabulo_memo_inspect {
    DB_MEMO_FILE = 0,  /**< the memo file alone: counter, length, blocks past the counter */
    DB_MEMO_BLOCK = 1, /**< the block a memo field's bytes name */
    DB_MEMO_READ = 2   /**< and the memo there read whole: its length, its end mark, its text */
};

/** \brief What DBMEMOINSPECT() tells. */
typedef struct DB_MEMO_REPORT {
    int32_t block_size;        /**< bytes of a block: 512 */
    int32_t next_block;        /**< the counter: the block the next memo takes */
    int64_t file_size;         /**< the memo file's length now, -1 when it cannot be had */
    int64_t blocks_in_file;    /**< blocks the file holds, the last one also when short */
    int16_t used_past_counter; /**< #DB_MEMO_FILE: 1 a block from the counter on holds a nonzero byte; 0 none; a code below 0 */
    int16_t marked;            /**< #DB_MEMO_READ: 1 the memo ends with its end mark inside the file, 0 the file ends first, else a code */
    int64_t block;             /**< the block the field's bytes name: 0 none (blanks, zeros), -1 no block number */
    int32_t length;            /**< #DB_MEMO_READ: the memo's whole length, or a code below 0 (-2 a block past the file) */
} DB_MEMO_REPORT;

/**
 * \brief The memo file of a handle, and the memo a memo field's bytes name.
 *
 * The field's bytes are read as the field reads read them (1 to 10 digits
 * with blanks or zero bytes about them); a memo from block 1 on is read
 * whole, wherever the counter stands, bounded by the file.
 * \param db    the handle
 * \param what  a #tabulo_memo_inspect
 * \param field #DB_MEMO_BLOCK, #DB_MEMO_READ: a memo field's bytes as stored
 * \param width the field's width (10 read at most)
 * \param text  #DB_MEMO_READ: receives the memo's first size - 1 bytes,
 *              zero-terminated; may be null with size 0
 * \param size  bytes of \p text
 * \param out   receives the report (zeroed first)
 * \return 0; -25 null arguments (a null field beyond #DB_MEMO_FILE) or a
 *         table without a memo file open; -27 an unknown \p what, a
 *         negative width or size, or a null text with a size.
 */
TABULO_API int16_t DBMEMOINSPECT(dBASE3* db, int16_t what, const char* field, int16_t width, char* text, int32_t size,
                                 DB_MEMO_REPORT* out);

/**
 * \brief Sets the counter of a memo file (the block the next memo takes),
 * the file opened alone for writing: what mends a counter that disagrees
 * with the file.
 * \param memo   the memo file's name (".DBT" added when it has none), a
 *               memo file no handle has open
 * \param blocks the new counter, 1 or more
 * \return 0; -27 a counter below 1; -25 a null name; the open's codes (-92
 *         also for a memo file another open has, which stays as it was,
 *         -14, -20) and a failed write's (-28, -24).
 */
TABULO_API int16_t DBMEMOCOUNTER(const char* memo, int32_t blocks);

/**
 * \brief Where a memo file would end a text: at its first end mark (the
 * byte 0x1A), which a read takes for the memo's end. A memo field refuses a
 * text holding one (DBSETDATA() -27), as it would read back cut there.
 * \param text   the text (not necessarily terminated)
 * \param length its bytes, 0 or more
 * \return the offset of the first end mark, or \p length when the text
 *         holds none; -25 a null text; -27 a negative length.
 * \par Typical use
 * `if (DBMEMOEND(s, n) < n) puts("the memo would be cut");`
 */
TABULO_API int32_t DBMEMOEND(const char* text, int32_t length);
/** @} */

/** \defgroup rewrite Tables and indexes made anew
 * \brief A table written anew from an open one (its header, field list and
 * records as stored), an index file built from a table under any name,
 * fields set by number, and a record recalled with its indexes in step.
 * @{ */

/** \brief How DBCOPYTABLE() lays out the new table. */
typedef struct DB_COPY_PLAN {
    int32_t count;      /**< records the new header counts */
    int32_t fields;     /**< -1: the header as the table's file holds it, up to its header length; else its
                             first `fields` descriptors and a terminator (header length 33 + 32 a field) */
    int32_t records;    /**< whole records copied as stored, from record 1 on (past the count too); 0 none */
    int32_t records_at; /**< where the old records begin: -1 at the header length, else this offset */
} DB_COPY_PLAN;

/**
 * \brief Writes a new table file from the table of a handle: its header
 * (the plan's count, the mark of a change cleared, the date as read), the
 * field list and the records of the plan, as stored. A version byte naming
 * a memo file makes an empty memo file beside the new table.
 * \param db       the handle whose table is copied
 * \param database the new table's file name (made, or emptied: never the
 *                 table's own file, nor one a handle has open)
 * \param plan     the layout
 * \return 0; -27 a plan the file cannot give (descriptors or records past
 *         its end, a header of more than 32767 bytes, negative numbers,
 *         records while a batch gathers some); -29 a table whose header or
 *         record length is no length; -91, -92 a file that cannot be made,
 *         or one an open has now (the handle's own files among them: they
 *         stay whole);
 *         -24, -28 a failed transfer (the new files then stay); -25 null
 *         arguments.
 */
TABULO_API int16_t DBCOPYTABLE(dBASE3* db, const char* database, const DB_COPY_PLAN* plan);

/** \brief Called by DBBUILDNDX() after each stretch of records read. */
typedef void (*DB_BUILD_PROGRESS)(int32_t done, void* context);

/**
 * \brief Makes an index file of the handle's table under any name and fills
 * it from every live record, as DBCREATNDX() builds its indexes.
 * \param db         the handle
 * \param file       the index file's name (made, or emptied: never one a
 *                   handle has open)
 * \param expression the key expression
 * \param type       the key type, as in \ref lists ("C20", "N", "DU")
 * \param progress   called with the records read so far; may be null
 * \param context    given to progress
 * \param made       receives the new index's header; may be null
 * \return 0; the codes of DBCREATNDX(): -29 a refused expression or type, -5
 *         a record whose key a unique index holds already, a failed read or
 *         write; -93 a file an open has now (the handle's own files among
 *         them: they stay whole); -25 null arguments. The file stays after
 *         a failure.
 */
TABULO_API int16_t DBBUILDNDX(dBASE3* db, const char* file, const char* expression, const char* type,
                              DB_BUILD_PROGRESS progress, void* context, NDX_HEADER* made);

/**
 * \brief Sets a field of a record by its number, as DBSETDATA() sets it by
 * its name: for a field whose name an earlier field bears too.
 * \param db     the handle
 * \param record the record (DBRECLEN() bytes)
 * \param field  the field's number, 0 the first
 * \param data   the value's text
 * \return as DBSETDATA(); -14 a number out of range.
 */
TABULO_API int16_t DBSETFIELD(dBASE3* db, char* record, int16_t field, const char* data);

/**
 * \brief Makes the current record live again, every open index in step:
 * each that holds no entry for it gets one first.
 * \param db     the handle
 * \param record receives the record as written
 * \return 0, also for a record live already; -5 a unique index holds its key
 *         for another record (nothing changed); -3 no current record; the
 *         codes of the reads and writes (entries added before a failure are
 *         taken out again; -90 when that fails too); -25 null arguments.
 */
TABULO_API int16_t DBRECALL(dBASE3* db, char* record);
/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TABULO_TABULO_H */
