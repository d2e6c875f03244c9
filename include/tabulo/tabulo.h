/*
 * tabulo.h - record-level access to dBASE III tables (.DBF), single-key
 * B-tree indexes (.NDX) and memo files (.DBT).
 *
 * Conventions
 *   - Every operation returns 0 or a negative 16-bit code (TABULO_ERRORS
 *     below); opening and creating operations return a descriptor or null and
 *     leave their code in __db_error, which DBERRORNO() reports.
 *   - 16-bit values are int16_t, 32-bit values int32_t; texts are
 *     zero-terminated 8-bit strings. Record numbers start at 1.
 *   - A record buffer is record_length bytes: the deletion flag (blank live,
 *     '*' deleted) and the fields as stored, with no terminating zero.
 *   - The records below are the library's own descriptors; applications read
 *     them (record counts, field descriptors, index headers) but never write.
 *   - File names may use '\' or '/' as separators and may start with a drive
 *     prefix ("C:"), which the POSIX host drops (the Windows host keeps it);
 *     a whole name has at most 255 characters.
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

/* ---- Error codes: one table, name, value, meaning. ---------------------- */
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
    X(DB_ERR_UNDO, -90, "an undo did not complete: the table and its indexes may disagree")                \
    X(DB_ERR_DBF, -91, "the table file cannot be opened or created")                                       \
    X(DB_ERR_DBT, -92, "the memo file cannot be opened or created")                                        \
    X(DB_ERR_NDX, -93, "an index file cannot be opened or created")

#define TABULO_ERROR_ENUM_(name, value, text) name = (value),
enum tabulo_error_code { TABULO_ERRORS(TABULO_ERROR_ENUM_) };
#undef TABULO_ERROR_ENUM_

/* ---- Open-mode bits (cntl). -------------------------------------------- */
enum tabulo_open_mode {
    DB_READ = 0x01,        /* read only: deletions and field writes refused (-26) */
    DB_WRITE = 0x02,       /* write only */
    DB_READWRITE = 0x04,   /* read and write */
    DB_DENY_ALL = 0x10,    /* others may not open the file */
    DB_DENY_WRITE = 0x20,  /* others may not open it for writing */
    DB_DENY_READ = 0x30,   /* others may not open it for reading */
    DB_DENY_NONE = 0x40,   /* no restriction (0 behaves the same) */
    DB_NOINHERIT = 0x80,   /* the handle is not inherited by child processes */
    DB_CREATE = 0x8000     /* creation paths only: make a new file */
};

/* Longest file name, terminating zero included. */
#define TABULO_PATH_MAX 256

/* ---- Error state (library-wide; starts at zero). ------------------------ */
TABULO_API extern int16_t __db_error;     /* code of the last open or creation */
TABULO_API extern int16_t __err_line;     /* line of the last recorded failure */
TABULO_API extern int32_t __err_block[2]; /* block and first child of the last next step */
TABULO_API extern char __err_func[16];    /* module of the last recorded failure */

/* ---- Table files. ------------------------------------------------------- */
typedef struct DBF_HEADER {      /* the 32-byte table header, as stored */
    uint8_t has_memo_field;      /* version byte: 0x83 means a memo file exists */
    uint8_t modify_date_yy;      /* year of last update minus 1900 */
    uint8_t modify_date_mm;      /* month of last update, 1-12 */
    uint8_t modify_date_dd;      /* day of last update, 1-31 */
    int32_t number_of_record;    /* records, deleted ones included */
    int16_t header_length;       /* offset of record 1 */
    int16_t record_length;       /* bytes per record, deletion flag included */
    uint8_t filler[20];          /* kept as read */
} DBF_HEADER;

typedef struct STRUCT_DEF {      /* one 32-byte field descriptor, as stored */
    char field_name[11];         /* name, zero-filled */
    char field_type;             /* C, N, D, L or M */
    uint8_t filler0[4];          /* zero in files made here */
    uint8_t field_length;        /* width in the record */
    int8_t decimal_length;       /* digits after the point (N only) */
    uint8_t filler1[14];         /* zero in files made here */
} STRUCT_DEF;

typedef struct DBT {             /* an open memo file */
    int16_t fd;                  /* host handle; -1 when opening failed */
    int16_t update;              /* block 0 must be rewritten at close */
    int32_t number_of_block;     /* next free block */
} DBT;

typedef struct DBF {             /* an open table */
    int16_t fd;                  /* host handle of the table file */
    int16_t open_mode;           /* the open mode; 1 makes the table read only */
    int16_t update;              /* a record was written: rewrite the header at close */
    int16_t number_of_field;     /* entries of sd */
    char path_of_dbf[TABULO_PATH_MAX]; /* directory part of the table's name */
    DBF_HEADER h;                /* the header; number_of_record is the live count */
    STRUCT_DEF* sd;              /* the field descriptors, owned */
    DBT* dbt;                    /* the memo file, owned; null without one */
} DBF;

/* ---- Index files. ------------------------------------------------------- */
typedef struct NDX_HEADER {      /* the first 124 bytes of block 0, as stored */
    int32_t root_block;          /* block number of the root */
    int32_t next_block;          /* number the next allocated block gets */
    int32_t filler0;             /* kept as read */
    int16_t key_length;          /* key bytes compared and stored */
    int16_t number_of_entry;     /* capacity of a leaf block */
    int16_t is_num_key;          /* 1 for a numeric key */
    int16_t entry_length;        /* bytes per entry */
    uint8_t filler1[3];          /* kept as read */
    uint8_t is_unique;           /* nonzero: duplicates are refused */
    char expression[100];        /* the key expression, zero-terminated */
} NDX_HEADER;

typedef struct PATH {            /* one level of the search path */
    int32_t block;               /* block visited at this level */
    int16_t index;               /* entry position within it */
} PATH;

typedef struct CACHE {           /* one slot of an index's block cache */
    int16_t update;              /* nonzero: dirty */
    int16_t prior;               /* recency chain */
    int16_t next;                /* recency chain */
    int32_t block;               /* block held; 0 when free */
    uint8_t buff[512];           /* the block's image */
} CACHE;

typedef struct NDX {             /* an open index */
    int16_t fd;                  /* host handle */
    int16_t open_mode;           /* recorded only */
    int16_t update;              /* rewrite the header at close */
    NDX_HEADER h;                /* the header, written back at close */
    PATH p[28];                  /* search path, p[0] the root */
    int16_t p_index;             /* level of the current entry */
    CACHE c[101];                /* slots 1-99 hold blocks; 0 and 100 anchor the chain */
} NDX;

/* ---- Database handle. --------------------------------------------------- */
typedef struct NDX_PTR {         /* one open index of a handle */
    char name[9];                /* tag, at most 8 characters */
    NDX* ndx;                    /* the open index */
} NDX_PTR;

typedef struct dBASE3 {          /* a table with up to seven indexes */
    DBF* dbf;                    /* the open table */
    int16_t key_su;              /* number of open indexes, 0-7 */
    NDX_PTR ip[7];               /* the open indexes, in list order */
    NDX* ndx_ptr;                /* current index, null until a tag lookup */
    int32_t rec_no;              /* current record number, 0 until one is reached */
} dBASE3;


/* ---- The flat functions. -------------------------------------------------
 * The design's export ordinals, kept for builds that export by ordinal:
 *   WEP 1, the 31 DB3 methods 2-32 in declaration order, DBCLOSE 33,
 *   DBCREAT 34, DBCREATNDX 35, DBDELETE 36, DBERASE 37, DBREADFIRST 38,
 *   DBGETDATA 39, DBREADLAST 40, DBLOCK 41, DBMODIFY 42, DBREADNEXT 43,
 *   DBREADPRIOR 44, DBREADIDX 45, DBRECLEN 46, DBREWRITE 47, DBSETDATA 48,
 *   DBSETNUMDATA 49, DBSETTODAY 50, DBSOPEN 51, _DUMPCASHE 52, DBUNLOCK 53,
 *   DBWRITE 54, DBERRORNO 55, NDXFLUSH 56.
 *
 * key_buf, the index list: triples of texts (tag, key expression, key type)
 * ended by a null tag. A tag has at most 8 characters and names the file
 * TAG.NDX in the table's directory; an expression is field names joined by
 * '+' (at most 99 characters); a key type is "C<length>", "N" or "D", with
 * a 'U' anywhere for a unique index (at most 10 characters).
 * fields, the field list of DBCREAT: pairs of texts (name, type such as
 * "C20", "N10.2", "D", "L", "M") ended by a null name. */
TABULO_API dBASE3* DBSOPEN(const char* database, const char* const* key_buf, int16_t cntl);
TABULO_API dBASE3* DBCREAT(const char* database, const char* const* fields, const char* const* key_buf);
TABULO_API int16_t DBCREATNDX(const char* database, const char* const* key_buf, char* record);
TABULO_API void DBCLOSE(dBASE3* db);
TABULO_API int16_t NDXFLUSH(dBASE3* db);
TABULO_API int16_t DBRECLEN(dBASE3* db);
TABULO_API int16_t DBERRORNO(void);

TABULO_API int16_t DBREADFIRST(dBASE3* db, const char* key_tag, char* record);
TABULO_API int16_t DBREADLAST(dBASE3* db, const char* key_tag, char* record);
TABULO_API int16_t DBREADNEXT(dBASE3* db, char* record);
TABULO_API int16_t DBREADPRIOR(dBASE3* db, char* record);
TABULO_API int16_t DBREADIDX(dBASE3* db, const char* key_tag, char* key, char* record);

TABULO_API int16_t DBWRITE(dBASE3* db, char* record);
TABULO_API int16_t DBMODIFY(dBASE3* db, char* new_rec);
TABULO_API int16_t DBREWRITE(dBASE3* db, char* record);
TABULO_API int16_t DBDELETE(dBASE3* db, char* record);
TABULO_API int16_t DBERASE(dBASE3* db, char* record);

TABULO_API int16_t DBGETDATA(dBASE3* db, const char* record, const char* fieldname, char* data);
TABULO_API int16_t DBSETDATA(dBASE3* db, char* record, const char* fieldname, const char* data);
TABULO_API int16_t DBSETNUMDATA(dBASE3* db, char* record, const char* fieldname, double num);
TABULO_API int16_t DBSETTODAY(dBASE3* db, char* record, const char* fieldname);
TABULO_API int16_t DBLOCK(dBASE3* db);
TABULO_API int16_t DBUNLOCK(dBASE3* db);

TABULO_API int16_t _DUMPCASHE(NDX* ndx);

/* The exit procedure of the design's host: closes nothing, returns 1.
 * (Its load entry LIBMAIN runs by itself when the library is loaded.) */
TABULO_API int16_t WEP(int16_t nParameter);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TABULO_TABULO_H */
