// What the parts of the "dbase" virtual-table module share: the table (a
// reader for typed values, the handle that writes, the indexes offered), the
// cursor, and the text conversions between the table's code page and UTF-8.
#pragma once

#include <iconv.h>
#include <sqlite3.h>
#include <tabulo/tabulo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo::sql {

// One direction of iconv, opened once; the identity when no code page is named.
class Recode {
public:
    Recode() = default;
    ~Recode();
    // Opens the conversion; false when iconv does not know a code page.
    bool open(const std::string& from, const std::string& to);
    Recode(const Recode&) = delete;
    Recode& operator=(const Recode&) = delete;
    bool identity() const { return cd_ == nullptr; }
    // The text converted, or nothing when a byte has no counterpart.
    std::optional<std::string> operator()(std::string_view text) const;

private:
    iconv_t cd_ = nullptr;
};

// The text with each byte that begins no UTF-8 character replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
bool is_utf8(std::string_view text);

// When the table file last changed and its length: a change of either
// tells that another program wrote it.
struct Stamp {
    int64_t when = -1, size = -1;
    bool operator==(const Stamp&) const = default;
};

// An index offered to the planner: an open index whose key is one field.
struct KeyIndex {
    std::string tag;
    int column = -1;      // the field's column
    char type = 'C';      // 'C', 'N' or 'D': the key as the index holds it
    bool unique = false;
    int depth = 1;        // levels of the tree, for the cost of a search
};

struct Table {
    sqlite3_vtab base{};  // first: SQLite sees a Table as its sqlite3_vtab
    sqlite3* db = nullptr;
    std::string path;                   // the table's file
    std::vector<std::string> tags;      // the indexes asked for
    std::vector<TABULO_COLUMN> columns; // the fields, in order
    std::vector<int> shown;             // field number of each SQL column
    int deleted_column = 0;             // the hidden column's number
    TABULO_TABLE_INFO info{};
    std::string code_page;              // "" bytes as stored
    std::string name;                   // the virtual table's name
    bool encoding_named = false;        // encoding= was given
    // The table names no code page and encoding= names none either: a text
    // that is not ASCII cannot be written, as no code page says what its
    // bytes are.
    bool unnamed = false;
    // encoding= named the code page of a table that names none: a commit
    // that stored a text that is not ASCII makes it the code page to record
    // (dbase_code_page_to_record()).
    bool given_for_unnamed = false;
    bool non_ascii_pending = false;     // the transaction stored such a text
    bool non_ascii_written = false;     // a commit stored one
    struct Registry* registry = nullptr;
    int32_t code_page_number = 0;       // as DBSETVALUE() takes it
    bool exact_decimals = false;        // N with decimals as exact text, not REAL
    Recode to_utf8, from_utf8;
    bool ascii_kept = true;             // the code page's bytes 1-127 are ASCII's, as in UTF-8
    std::vector<KeyIndex> indexes;
    int32_t records = 0;                // rows a full scan visits
    // Writes: a handle letting others write, opened at the first write of
    // an SQL transaction (or of a statement outside one) and closed at its
    // end; the library's transaction (DBBEGIN()) open on it meanwhile.
    dBASE3* writer = nullptr;
    bool begun = false;                 // SQLite began a transaction of the table (xBegin), not yet ended
    bool txn = false;                   // the library's transaction is open
    int32_t txn_limit = 0;              // MiB a transaction may hold (txnlimit=); 0 the library's
    std::string doomed;                 // why the SQL transaction can only be rolled back, or ""
    int64_t generation = 0;             // counts the writes, so cursors reopen their reader
    int64_t changed = 0;                // rows changed in the transaction so far
    std::vector<int64_t> savepoints;    // changed at each savepoint, by its number
    // Readers and index handles of closed cursors, kept for the next ones:
    // SQLite opens a cursor for every run of a statement, and an open reads
    // the headers again.
    struct Spare {
        TABULO_TABLE* reader;
        int64_t generation;
        dBASE3* handle;
        Stamp stamp;  // the table file's when the reader was opened
    };
    std::vector<Spare> spares;
    int watch_fd = -1;                  // the table file, open to ask for its stamp (POSIX)
};

// The connection's dbase tables, for the SQL function that asks after one
// by its name.
struct Registry {
    std::vector<Table*> tables;
};

// Whether text is ASCII alone.
bool is_ascii(std::string_view text);

// Where a cursor reads from, encoded in idxNum by the planner.
enum Plan : int {
    kIndexMask = 0x0f,     // 1 + the index's number; 0 a scan in record order
    kEq = 0x10,            // argv: the key
    kLower = 0x20,         // argv: the lowest key
    kLowerStrict = 0x40,   // the lowest key itself excluded
    kUpper = 0x80,         // argv: the highest key
    kUpperStrict = 0x100,
    kDeletedEq = 0x200,    // argv: 0 or 1, the deletion mark wanted
    kDeletedAny = 0x400,   // deleted and live records alike (SQLite checks)
    kRowid = 0x800,        // argv: the one record number to read
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    Table* table = nullptr;
    TABULO_TABLE* reader = nullptr;
    int64_t reader_generation = -1;
    Stamp stamp;                        // the table file's when the reader was opened
    int32_t records = 0;                // rows the reader holds
    dBASE3* handle = nullptr;           // for reads through an index
    std::vector<TABULO_VALUE> values;   // the record read alone (through an index, by rowid)
    const TABULO_VALUE* row = nullptr;  // the current row's values: in values or in batch
    std::vector<TABULO_VALUE> batch;    // a scan's records read at once (DBRREADMANY)
    std::vector<char> batch_flags;
    int32_t batch_first = 0, batch_count = 0;
    std::vector<char> record;           // a record as a handle reads it
    bool through_writer = false;        // inside a transaction: read through the writing handle
    dBASE3* walk = nullptr;             // the handle whose index is walked
    std::vector<int32_t> found;         // inside a transaction: the walk's records, in order
    size_t found_at = 0;
    int32_t rec_no = 0;
    bool deleted = false;
    bool eof = true;
    int plan = 0;
    int want_deleted = 0;               // -1 any, 0 live, 1 deleted
    std::string upper;                  // the highest key: code-page text, or
    double upper_number = 0;            // a number (a date as its julian day)
    bool upper_strict = false, has_upper = false;
    bool single = false;                // a unique index's key: one entry at most
};

// The module's table of methods (module.cpp), and the methods of the
// other files.
extern sqlite3_module kModule;
int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info);
int open_cursor(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out);
int close_cursor(sqlite3_vtab_cursor* cur);
int filter(sqlite3_vtab_cursor* cur, int plan, const char* tag, int argc, sqlite3_value** argv);
int next(sqlite3_vtab_cursor* cur);
int eof(sqlite3_vtab_cursor* cur);
int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i);
int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out);
int update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid);
int begin(sqlite3_vtab* vtab);
int sync(sqlite3_vtab* vtab);
int commit(sqlite3_vtab* vtab);
int rollback(sqlite3_vtab* vtab);
int savepoint(sqlite3_vtab* vtab, int n);
int release(sqlite3_vtab* vtab, int n);
int rollback_to(sqlite3_vtab* vtab, int n);
// Closes the readers and handles kept for cursors to come.
void close_spares(Table* t);
// The table file's stamp now; Stamp{} when it cannot be had.
Stamp stamp_of(Table* t);
void stop_watching(Table* t);

// Why DBSOPEN() failed, from DBERRORNO(): an index refused as left open by
// a writer named as such, with its mending.
std::string open_problem();
// Sets the table's error message (sqlite3_mprintf'd) and answers code.
int fail(Table* t, int code, const std::string& message);
// A date YYYYMMDD as its julian day number, the order of date keys.
int64_t julian(int64_t yyyymmdd);

}  // namespace tabulo::sql
