// An open table for the commands: the library's handle with its indexes,
// the fields as columns, field values as the tool shows them, and scans in
// record order or in the key order of an index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "encoding.h"
#include "files.h"
#include "report.h"
#include "tabulo/tabulo.h"
#include "text_out.h"

namespace tabulo::cli {

// Whether an open refuses a table whose header reaches past the end of its
// file, where no record can be found, and a table beside a pending journal
// of renames (renames.h): every command does but check, which reports both.
enum class Header { whole, as_found };

class Table {
public:
    // Opens the table with the indexes named by tags in the access's mode.
    // Throws Failure naming the file that cannot be opened, and why.
    Table(std::string path, const std::vector<std::string>& tags, Access access, Header header = Header::whole);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    // Closes the handle (the headers reach the disk); the destructor does it
    // otherwise. 0, or the code of the first index or table that could not
    // be brought up to date.
    int16_t close();

    dBASE3* db() const { return db_; }
    DBF* dbf() const { return db_->dbf; }
    const std::string& path() const { return path_; }
    const std::vector<Column>& columns() const { return cols_; }
    int32_t count() const { return db_->dbf->h.number_of_record; }
    int record_length() const { return db_->dbf->h.record_length; }
    // Whole records the file holds after its header (0 when it is shorter).
    int64_t whole_records() const;
    // What is wrong with the header's lengths, as the field list and the
    // file's size tell it (the file ends inside its header), or ""; *past_end
    // when the header reaches past the end of the file.
    std::string header_problem(bool* past_end = nullptr) const;
    // What is wrong with the header's count as the file's length tells it
    // (records missing, or whole records past the count), or "". A header
    // problem comes first: then the count says nothing.
    std::string length_problem() const;
    // Another program has the table open for writing now.
    bool writer_at_work() const;
    // The table carries the mark of a change never closed, and no writer is
    // at work: the writer stopped before closing it.
    bool left_open() const;
    // Warns of the length problem, once: what every reading command does.
    void warn_about_length() const;
    // The open index of a tag; throws UsageError when it is not open.
    NDX* index(const std::string& tag) const;
    // A record buffer of the table's record length, all blanks.
    std::vector<char> blank_record() const;

    // The header's facts as stored and the file's length now (DBTABLEFACTS).
    DB_TABLE_FACTS facts() const;
    // The header as the file held it when the table was opened, of any
    // version (DBTABLEHEAD): where its field list ends, its date decoded.
    const DB_TABLE_HEAD& head() const { return head_; }

    // Columns named in a comma-separated list ("" for all), in its order;
    // throws Failure for a name the table does not have.
    std::vector<Column> select(const std::string& names) const;
    const Column* find_column(const std::string& name) const;  // by key: exact, then any case
    // "the fields are A, B, C": what a message naming a field the table
    // lacks goes on with.
    std::string fields_are() const;

    // The value of a field of record; memo texts are read whole from the
    // memo file. A memo that cannot be read is blank, and one that ends
    // early kept as far as it goes, each with a warning naming its record.
    Value value(const char* record, int32_t rec_no, const Column& col, Converter& conv) const;
    // The same into v, whose text keeps its room from record to record.
    void value_into(const char* record, int32_t rec_no, const Column& col, Converter& conv, Value& v) const;
    // Memos that could not be read whole so far: a command that showed any
    // has not shown the whole table.
    int memo_failures() const { return memo_failures_; }

private:
    Failure open_failure(int16_t code, int16_t mode) const;

    std::string path_;
    std::vector<std::string> tags_;
    Access access_;
    dBASE3* db_ = nullptr;
    std::vector<Column> cols_;
    DB_TABLE_HEAD head_{};  // fields: descriptors before the terminator, -1 without one
    bool memo_text(const char* record, int32_t rec_no, const Column& col, std::string_view raw,
                   std::string& text) const;

    mutable std::vector<char> memo_buf_;        // reused for every memo read
    mutable std::string scratch_;               // a text before its code-page conversion
    mutable int64_t memo_size_ = -1;            // the memo file's size when last asked
    mutable int memo_failures_ = 0;
    mutable bool no_memo_file_warned_ = false;  // said once: no memo text can be read at all
};

// A field's text without the blanks that pad it.
std::string_view trim_padding(std::string_view text);
// Whether text is a number as the tool shows one: -?digits(.digits)?
bool is_plain_number(std::string_view text);
// The value of a number's text (blanks about it, a sign, digits, a point, an
// exponent), read whatever the process locale; 0 when it begins with none.
double number_value(std::string_view text);

// The date of the last update in the header, as the library decodes it.
// "" when the bytes are zero; *bad when they are no date, and then the text
// says so with the bytes.
std::string update_date(const DB_TABLE_HEAD& h, bool* bad);
// A header date that is no date as a problem in words, or "".
std::string update_date_problem(const DB_TABLE_HEAD& h);

// The first fields columns of an open table descriptor (fewer when it has
// fewer), each with a key of its own.
std::vector<Column> columns_of(const DBF* dbf, int fields);
// Gives each column its key: its name, or for a name met before (in any
// case) the name with the first free suffix (Point_ID, Point_ID_2).
void assign_keys(std::vector<Column>& cols);
// The column of a key among cols: exact, then in any case (null when none,
// or when two differ only in case).
const Column* find_column_in(const std::vector<Column>& cols, const std::string& name);
// The columns of a comma-separated list of keys ("" for all), in its
// order; throws Failure naming file for a key cols lack.
std::vector<Column> select_columns(const std::vector<Column>& cols, const std::string& names, const std::string& file);
// "the fields are A, B, C", for a message naming a field the table lacks.
std::string fields_are(const std::vector<Column>& cols);
// The tag's index file: the table's directory, the tag, ".NDX".
std::string index_path(const std::string& table, const std::string& tag);
// The table's file name as the library completes it (".DBF" added when the
// name has no extension). These names are those of the files on disk: when
// no file has exactly the name, the one file of its directory whose name
// differs only in case, as the library opens it (dbase_03.dbf for
// dbase_03).
std::string table_file(const std::string& table);
// A field's type letter for messages: 'C', or 0x00 when it is no printable
// character; a field name on one line, its control bytes as spaces (as a
// value is shown, one_line).
std::string shown_type(char type);
std::string shown_name(const std::string& name);
// What damages one field of the table's header, in words, for check to
// report and for the commands that rewrite records to refuse: the field
// reaches past the record length, or a D, L or M field has another width
// than its type's. Empty when none.
std::vector<std::string> field_problems(const Table& t, const Column& c);
// The memo file beside the table: its name up to the last dot, ".DBT".
std::string memo_path(const std::string& table);
// name itself when it exists, else its one case variant in its directory,
// else name.
std::string on_disk(const std::string& name);

// What to visit and in which order: record order when tag is empty.
struct ScanOrder {
    std::string tag;
    bool reverse = false;
    std::optional<std::string> from;  // start at the first key >= this text
    bool deleted = false;             // visit records marked deleted too
    std::string sort;                 // fields, comma-separated: in the order of their values instead
    int64_t skip = 0;                 // records passed over before the first visited
    bool past_count = false;          // record order on to the last whole record of the file
    const std::vector<bool>* chosen = nullptr;  // --filter: only the records r with (*chosen)[r]
};
using Visit = std::function<bool(int32_t rec_no, const char* record, bool deleted)>;
// The scan of an order with sort fields (sort.cpp): the records of record
// order in the order of those fields' values.
void scan_sorted(Table& t, const ScanOrder& order, const Visit& visit);
// Visits records until visit returns false or the end. Throws Failure when
// a read fails.
void scan(Table& t, const ScanOrder& order, const Visit& visit);

// Why an index cannot be opened, from the code its open left: not closed
// after a change, a header that cannot be read, and what to do about it.
std::string index_open_problem(int16_t code);
// Why a memo cannot be read, from the code of the whole-memo read.
std::string memo_problem(int16_t code);
// An index file beside a table, by its tag, with its header and the
// library's verdict on whether it is the table's (DB_INDEX_...) and why.
struct IndexFile {
    std::string tag, file;
    NDX_HEADER header;
    bool left_open;  // marked as not closed after a change, no writer at work
    int16_t verdict;
    std::string owner, reason;
};
// Every .NDX file beside the table, by tag, with the verdict on it; the
// header is read for those that belong. Throws Failure when the library
// cannot tell (the table cannot be read).
std::vector<IndexFile> index_files(const std::string& table);
// The indexes that belong to the open table, in step or stale, by tag.
std::vector<IndexFile> indexes_beside(const Table& t);

// An index's key expression as its header holds it, trailing blanks cut.
std::string index_expression(const NDX_HEADER& h);
// An index's key type as create takes it: C<length>, N, or D for a numeric
// index of a date expression, with U when unique.
std::string key_type_of(const NDX_HEADER& h, dBASE3* db);

// What the library tells of an index file (DBNDXINSPECT): its header, the
// mark of a writer that left it open and, as far as asked, the checker's
// verdict on its tree with each problem in words. The report is large: it
// lives on the heap.
struct IndexInspection {
    int16_t code = 0;  // 0 when read as far as asked
    std::unique_ptr<DB_NDX_REPORT> report = std::make_unique<DB_NDX_REPORT>();
};
IndexInspection inspect_index(const std::string& file, int16_t what, int32_t max_record = 0);
// The header of an index file, also of one left open (*left_open): 0, or
// the code of the read.
int16_t index_header(const std::string& file, NDX_HEADER* header, bool* left_open);
// Why a walk through an index stopped before its end, from the step's code.
std::string index_read_problem(int16_t code);

// What the library tells of a key expression over the table (DBKEYCHECK).
struct KeyCheck {
    int16_t code;   // 0 when the table can make its keys
    DBKEYINFO info;
};
KeyCheck check_key(dBASE3* db, const std::string& expression);
KeyCheck check_key(const Table& t, const std::string& expression);
// Why a key expression was refused, with the names the tool shows the
// fields by.
std::string key_problem(const Table& t, const KeyCheck& k);
// Whether an expression is field names joined by '+' and nothing else.
bool joins_fields(const std::string& expression);

// The lookup text for values given one per field of the index's expression:
// in a compound key each is laid out as its field stores it (a text filled
// with blanks to its width, a number right-aligned with its decimals, a date
// as YYYYMMDD); for one numeric or date field the value must be a number or
// a date. values are in the table's code page. With last_is_prefix the last
// value, of a text field, is left as given: the beginning of that field's
// text. Throws UsageError saying why.
std::string lookup_text(const Table& t, const NDX* ndx, const std::string& tag, const std::vector<std::string>& values,
                        bool last_is_prefix = false);

// The search key a lookup text makes for the open index of tag, as the
// library's lookups make it. key_length bytes.
std::string search_key(const Table& t, const std::string& tag, const std::string& text);
// Sets the field of column c in record from text (as DBSETVALUE takes it;
// a field whose name an earlier field bears, shown as NAME_2, as DBSETDATA
// takes it, by its number): the call's code.
int16_t set_field(const Table& t, char* record, const Column& c, const std::string& text);
// The key a record makes for an index, key_length bytes; nullopt with the
// code in *code when the expression does not fit the table.
std::optional<std::string> record_key(const Table& t, const std::string& tag, const char* record, int16_t* code);
// The record the open index of tag names for exactly key (key_length
// bytes), the first of equal keys; 0 when it holds no such key.
int32_t holder_of(const Table& t, const std::string& tag, const std::string& key);

}  // namespace tabulo::cli
