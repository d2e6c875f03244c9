// The open table: values of fields as the tool shows them, and the scans.
// Index scans go through the flat reads; only a scan that must show records
// marked deleted walks the index engine itself, because the flat reads pass
// over such records.
#include "table.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "definitions.h"
#include "renames.h"
#include "report.h"

namespace tabulo::cli {
namespace {

constexpr size_t kMemoBuffer = 8192;  // grown for longer memos

// An empty text passes as well, so callers check the length or emptiness themselves.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A stored number without its padding into out: "  -03.50" gives "-3.50";
// a text that is no number is only trimmed.
void number_text(std::string_view raw, std::string& out) {
    std::string_view s = trim_padding(raw);
    if (!is_plain_number(s)) {
        out.assign(s);
        return;
    }
    size_t i = s[0] == '-' ? 1 : 0;
    size_t digits_end = std::min(s.find('.'), s.size());
    // Leading zeros are skipped, but the last digit before the point stays: "-00.5" gives "-0.5"
    // and "000" gives "0".
    size_t z = i;
    while (z + 1 < digits_end && s[z] == '0') ++z;
    out.assign(s.substr(0, i));
    out.append(s.substr(z));
}

// Eight digits get their dashes without a check against the calendar: "20240131" gives
// "2024-01-31", and "20249999" gives "2024-99-99". Any other text is only trimmed, so a blank date
// comes out empty.
void date_text(std::string_view raw, std::string& out) {
    if (raw.size() != 8 || !all_digits(raw)) {
        out.assign(trim_padding(raw));
        return;
    }
    out.assign(raw.substr(0, 4));
    out.append(1, '-').append(raw.substr(4, 2)).append(1, '-').append(raw.substr(6, 2));
}

// Y and N are read as T and F in either case. Any other character is kept as it stands, so that a
// caller can tell it from a logical.
void logical_text(char c, std::string& out) {
    switch (c) {
        case 'T': case 't': case 'Y': case 'y': out.assign(1, 'T'); break;
        case 'F': case 'f': case 'N': case 'n': out.assign(1, 'F'); break;
        default: out.assign(1, c);
    }
}

// A count below zero is no count: a header damaged, or not a table's.
std::string count_problem(int64_t counted) {
    return "the header's record count " + std::to_string(counted) + " is no count of records (the header is damaged)";
}

}  // namespace

double number_value(std::string_view text) {
    std::string_view s = trim_padding(text);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // Digits or a point after the sign: "inf" and "nan" are no numbers here.
    size_t first = !s.empty() && s[0] == '-' ? 1 : 0;
    if (first >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[first])) || s[first] == '.')) return 0.0;
    double value = 0.0;
    if (std::from_chars(s.data(), s.data() + s.size(), value).ec != std::errc()) return 0.0;
    return value;
}

// Only spaces count as padding; tabs and NULs stay. The result is a view into the caller's text
// and must not outlive it.
std::string_view trim_padding(std::string_view text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// An optional minus, digits, and after a point at least one more digit: "-3.50" passes, while
// ".5", "5.", "+1" and "1e3" do not. Without a point the fraction is taken as "0", so that one
// test serves both forms.
bool is_plain_number(std::string_view text) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t dot = std::min(text.find('.', i), text.size());
    std::string_view whole = text.substr(i, dot - i);
    std::string_view fraction = dot < text.size() ? text.substr(dot + 1) : std::string_view("0");
    return !whole.empty() && !fraction.empty() && all_digits(whole) && all_digits(fraction);
}

std::string update_date(const DB_TABLE_HEAD& h, bool* bad) {
    *bad = h.date < 0;
    if (h.date == 0) return "";
    char buf[48];
    if (*bad)
        std::snprintf(buf, sizeof buf, "no date (bytes 1-3: %d %d %d)", h.update[0], h.update[1], h.update[2]);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", h.year, h.month, h.day);
    return buf;
}

std::string update_date_problem(const DB_TABLE_HEAD& h) {
    bool bad = false;
    std::string date = update_date(h, &bad);
    return bad ? "the date of the last update in the header is " + date : "";
}

std::vector<Column> columns_of(const DBF* dbf, int fields) {
    std::vector<Column> cols;
    int offset = 1;
    for (int i = 0; i < std::min<int>(dbf->number_of_field, fields); ++i) {
        const STRUCT_DEF& d = dbf->sd[i];
        Column c;
        c.name.assign(d.field_name, strnlen(d.field_name, sizeof d.field_name));
        c.type = d.field_type;
        c.width = d.field_length;
        c.decimals = d.decimal_length;
        c.offset = offset;
        c.field = i;
        c.kind = TABULO_KIND_TEXT;
        c.memo = c.type == 'M';
        offset += d.field_length;
        cols.push_back(c);
    }
    assign_keys(cols);
    return cols;
}

void assign_keys(std::vector<Column>& cols) {
    // A name met before (in any case) gets the first free suffix: Point_ID,
    // Point_ID_2. The keys taken are kept in a set, and each name's next
    // suffix to try, so that a header of many equal names (empty ones from a
    // damaged file) costs time in step with their number.
    auto folded = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, int> next_suffix;
    for (Column& c : cols) {
        c.key = c.name;
        if (taken.count(folded(c.key))) {
            int& n = next_suffix.try_emplace(folded(c.name), 2).first->second;
            do c.key = c.name + "_" + std::to_string(n++);
            while (taken.count(folded(c.key)));
        }
        taken.insert(folded(c.key));
    }
}

// The name as given wins if it exists. Otherwise the directory is searched for a single entry that
// differs only in case; when there is none, or more than one, the name comes back unchanged.
std::string on_disk(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(name, ec)) return name;
    fs::path p(name);
    fs::path dir = p.parent_path();
    std::string base = p.filename().string(), found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
        std::string entry = e.path().filename().string();
        if (strcasecmp(entry.c_str(), base.c_str()) != 0) continue;
        if (!found.empty()) return name;  // two candidates: the library opens neither
        found = entry;
    }
    return found.empty() ? name : (dir / found).string();
}

std::string shown_type(char type) {
    // As a signed char, a byte of 0x80 or more would be negative and print with more than two hex
    // digits. A space is shown as 0x20, not in quotes.
    unsigned char c = static_cast<unsigned char>(type);
    if (c > 0x20 && c < 0x7F) return std::string("'") + type + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

std::string shown_name(const std::string& name) { return one_line(name); }

std::vector<std::string> field_problems(const Table& t, const Column& c) {
    std::vector<std::string> out;
    const int64_t length = t.facts().record_length;
    if (length > 0 && c.offset + c.width > length)
        out.push_back("field " + shown_name(c.name) + " (offset " + std::to_string(c.offset) + ", width " +
                      std::to_string(c.width) + ") reaches past the record length " + std::to_string(length));
    if (c.width == 0) out.push_back("field " + shown_name(c.name) + " has the width 0, which holds no value");
    // The width of a type whose width is fixed (D, L, M), as the library makes it.
    if (int16_t fixed = DBFIELDCHECK(nullptr, c.type, 0, 0, nullptr, 0); fixed > 0 && c.width != fixed)
        out.push_back("field " + shown_name(c.name) + ": a " + std::string(1, c.type) + " field is " + std::to_string(fixed) +
                      " wide, not " + std::to_string(c.width));
    return out;
}

std::string table_file(const std::string& table) {
    char buf[TABULO_PATH_MAX];
    if (DBFILENAME(table.c_str(), "DBF", buf) != 0) return table;
    return on_disk(buf);
}

std::string index_path(const std::string& table, const std::string& tag) {
    std::filesystem::path dir = std::filesystem::path(table).parent_path();
    std::string base = (dir / tag).string();
    char buf[TABULO_PATH_MAX];
    if (DBFILENAME(base.c_str(), "NDX", buf) != 0) return on_disk(base + ".NDX");
    return on_disk(buf);
}

std::string memo_path(const std::string& table) {
    std::string file = table_file(table);
    // The text from the last dot on gives way to the memo extension, so data/stock.DBF leads to
    // data/stock.DBT.
    size_t dot = file.rfind('.');
    return on_disk((dot == std::string::npos ? file : file.substr(0, dot)) + ".DBT");
}

namespace {

// The tool writes dBASE III tables only: one of another version the reader
// knows is refused, naming it, before a byte is written (the handle would
// take some, FoxPro's among them, and write over what it does not know).
void refuse_other_versions(const std::string& file) {
    TABULO_TABLE* t = DBROPEN(file.c_str(), nullptr);
    if (!t) return;  // the handle's open says what is wrong
    TABULO_TABLE_INFO info{};
    DBRINFO(t, &info);
    DBRCLOSE(t);
    if (info.version == DB_VERSION_PLAIN || info.version == DB_VERSION_MEMO) return;
    throw Failure(file, std::string("a ") + info.version_name +
                            " table: tabulo reads it (info, list, export) but writes dBASE III tables only");
}

}  // namespace

Table::Table(std::string path, const std::vector<std::string>& tags, Access access, Header header)
    : path_(std::move(path)), tags_(tags), access_(access) {
    // A pack or repair stopped between its renames may have left new files
    // beside old ones: no command reads or changes such a mix.
    if (header == Header::whole) refuse_unfinished(table_file(path_));
    if (access == Access::write) refuse_other_versions(table_file(path_));
    std::vector<const char*> list;
    for (const std::string& t : tags_) list.insert(list.end(), {t.c_str(), "", ""});
    list.push_back(nullptr);
    int16_t mode = open_mode(access);
    // A reader first asks to deny writing, which lets the library keep what
    // it reads (buffered records and index blocks); while another program
    // writes, it reads in the shared mode as before.
    if (access == Access::read) db_ = DBSOPEN(path_.c_str(), list.data(), DB_READ | DB_DENY_WRITE);
    if (!db_) db_ = DBSOPEN(path_.c_str(), list.data(), mode);
    if (!db_) throw open_failure(DBERRORNO(), mode);
    std::string file = table_file(path_);
    std::string junk = not_a_table(file);
    if (!junk.empty()) {
        close();
        throw Failure(file, "not a dBASE table: " + junk);
    }
    // Descriptors past the terminator (a Visual FoxPro table's backlink, a
    // header length too large) are no fields.
    head_ = table_head(file);
    cols_ = columns_of(db_->dbf, head_.fields >= 0 ? head_.fields : db_->dbf->number_of_field);
    bool past_end = false;
    std::string problem = header_problem(&past_end);
    if (past_end && header == Header::whole) {
        close();
        throw Failure(file, problem);
    }
}

// The file at fault and why, after DBSOPEN refused with code: the table
// alone is opened again to tell its failures from its indexes'.
Failure Table::open_failure(int16_t code, int16_t mode) const {
    std::string file = table_file(path_);
    const char* none[] = {nullptr};
    dBASE3* alone = DBSOPEN(path_.c_str(), none, mode);
    if (!alone) {
        code = DBERRORNO();
        // The table layer answers a memo file it cannot open with -24, naming
        // no file: the memo file is asked why.
        if (code == DB_ERR_IO && table_head(file).version == DB_VERSION_MEMO) {
            std::string memo = memo_path(path_);
            std::string why = why_unopenable(memo, mode);
            if (!why.empty())
                return Failure(memo, "the memo file the table's version byte names cannot be opened: " + why);
        }
        std::string why = why_unopenable(file, mode);
        if (!why.empty()) return Failure(file, "the table cannot be opened: " + why);
        std::string junk = not_a_table(file);
        if (!junk.empty()) return Failure(file, "not a dBASE table: " + junk);
        return Failure(file, code_message(code));
    }
    DBCLOSE(alone);
    for (const std::string& t : tags_) {
        std::string index = index_path(path_, t);
        int16_t failed = inspect_index(index, DB_INSPECT_OPEN).code;
        std::string why = why_unopenable(index, mode);
        if (failed == 0 && why.empty()) continue;
        // A tag mistyped: where to see the tags there are.
        if (!why.empty() && !std::filesystem::exists(on_disk(index)))
            why += " (tabulo info " + table_file(path_) + " lists the indexes beside the table)";
        return Failure(index, why.empty() ? index_open_problem(failed) : "the index cannot be opened: " + why);
    }
    return Failure(file, code_message(code));
}
Table::~Table() { close(); }

std::vector<IndexFile> index_files(const std::string& table) {
    int16_t n = DBINDEXES(table.c_str(), nullptr, 0);
    std::vector<DB_INDEX_FILE> list(static_cast<size_t>(std::max<int16_t>(n, 0)));
    if (n > 0) n = DBINDEXES(table.c_str(), list.data(), n);
    if (n < 0) throw Failure(table_file(table), "cannot tell which indexes beside it are its own: " + code_message(n));
    std::vector<IndexFile> out;
    for (const DB_INDEX_FILE& f : list) {
        IndexFile i{f.tag, f.file, {}, false, f.verdict, f.owner, f.reason};
        bool ours = f.verdict == DB_INDEX_BELONGS || f.verdict == DB_INDEX_STALE;
        if (ours && index_header(f.file, &i.header, &i.left_open) != 0) i.verdict = DB_INDEX_UNDECIDED;
        out.push_back(std::move(i));
    }
    return out;
}

std::vector<IndexFile> indexes_beside(const Table& t) {
    std::vector<IndexFile> found = index_files(t.path());
    std::erase_if(found, [](const IndexFile& i) { return i.verdict != DB_INDEX_BELONGS && i.verdict != DB_INDEX_STALE; });
    return found;
}

std::string index_expression(const NDX_HEADER& h) {
    std::string e(h.expression, strnlen(h.expression, sizeof h.expression));
    return std::string(trim_padding(e));
}

KeyCheck check_key(dBASE3* db, const std::string& expression) {
    KeyCheck k{};
    k.code = DBKEYCHECK(db, expression.c_str(), &k.info);
    return k;
}
KeyCheck check_key(const Table& t, const std::string& expression) { return check_key(t.db(), expression); }

std::string key_problem(const Table& t, const KeyCheck& k) {
    std::string why = k.info.problem[0] ? k.info.problem : code_message(k.code);
    // A name two fields bear: the names the tool shows them by.
    if (k.info.field_count == 2) {
        const auto& cols = t.columns();
        size_t a = static_cast<size_t>(k.info.fields[0]), b = static_cast<size_t>(k.info.fields[1]);
        if (a < cols.size() && b < cols.size())
            why += " (shown as " + cols[a].key + " and " + cols[b].key + "): an index cannot tell them apart";
    }
    return why;
}

bool joins_fields(const std::string& expression) {
    return !expression.empty() && std::all_of(expression.begin(), expression.end(), [](char c) {
        return c == '+' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
}

std::string key_type_of(const NDX_HEADER& h, dBASE3* db) {
    std::string type = "C" + std::to_string(h.key_length);
    if (h.is_num_key) type = check_key(db, index_expression(h)).info.key_type == 'D' ? "D" : "N";
    return h.is_unique ? type + "U" : type;
}

IndexInspection inspect_index(const std::string& file, int16_t what, int32_t max_record) {
    IndexInspection i;
    i.code = DBNDXINSPECT(file.c_str(), what, max_record, i.report.get());
    return i;
}

int16_t index_header(const std::string& file, NDX_HEADER* header, bool* left_open) {
    IndexInspection i = inspect_index(file, DB_INSPECT_HEADER);
    *header = i.report->header;
    *left_open = i.report->left_open != 0;
    return i.code;
}

// Why a memo cannot be read, from DBGETMEMO's code.
std::string memo_problem(int16_t code) {
    switch (code) {
        case DB_ERR_EOF: return "its block lies beyond the memo file";
        case DB_ERR_DEFINITION: return "its blocks cannot be read";
        default: return code_message(code);
    }
}

std::string index_open_problem(int16_t code) {
    // The code alone does not single out this case, so the name the library leaves in __err_func
    // is compared as well.
    if (code == DB_ERR_NDX && std::strncmp(__err_func, "NLEFTOPEN", sizeof __err_func) == 0)
        return "the index was not closed after a change: its entries may not match the table (run tabulo reindex)";
    if (code == DB_ERR_IO || code == DB_ERR_DEFINITION)
        return "its header cannot be read as an index's: " + code_words(code) + " (rebuild it with tabulo index --force)";
    return code_message(code);
}

namespace {
// The close of a writer clears the table's left-open mark, a write whose
// failure DBCLOSE cannot tell: the file, opened again to read, tells it
// (a mark another writer at work set is that writer's).
bool still_marked(const std::string& path) {
    const char* const none[] = {nullptr};
    dBASE3* db = DBSOPEN(path.c_str(), none, DB_READ);
    if (!db) return false;
    DB_TABLE_FACTS f{};
    DBTABLEFACTS(db, &f);
    DBCLOSE(db);
    return f.left_open == 1 && f.writer_at_work == 0;
}
}  // namespace

int16_t Table::close() {
    if (!db_) return 0;
    // Each file is finished here for its result, which DBCLOSE does not give;
    // DBCLOSE then releases the handle alone. Records a batch still gathers
    // go to the file first (a batch whose write fails is taken back whole).
    int16_t rc = DBBATCH(db_, 0);
    // A handle that reads writes nothing at its close.
    if (access_ == Access::write) {
        int16_t r = NDXFLUSH(db_);
        if (rc == 0) rc = r;
    }
    DBCLOSE(db_);
    db_ = nullptr;
    if (rc == 0 && access_ == Access::write && still_marked(path_)) rc = DB_ERR_IO;
    return rc;
}

DB_TABLE_FACTS Table::facts() const {
    DB_TABLE_FACTS f{};
    DBTABLEFACTS(db_, &f);
    return f;
}

int64_t Table::whole_records() const { return facts().whole_records; }

bool Table::writer_at_work() const { return facts().writer_at_work == 1; }

bool Table::left_open() const {
    DB_TABLE_FACTS f = facts();
    return f.left_open && f.writer_at_work != 1;
}

std::string Table::header_problem(bool* past_end) const {
    const DBF_HEADER& h = db_->dbf->h;
    DB_TABLE_FACTS f = facts();
    int64_t size = f.file_size, length = f.header_length, list_end = head_.list_end;
    int64_t least = head_.fields_at + 1;  // a header without fields: the fixed part and the terminator
    std::string n = std::to_string(length), takes = "which takes " + std::to_string(list_end) + " bytes";
    // Records begin right after the field list, or after the bytes the
    // version keeps there (Visual FoxPro's backlink).
    bool agrees = list_end >= 0 && (length == list_end || (head_.backlink > 0 && length == list_end + head_.backlink));
    bool past = size >= 0 && size < length;
    if (past_end) *past_end = past;
    if (list_end >= 0 && length < list_end)
        return "the header length " + n + " ends inside the field list, " + takes + " (the header is damaged)";
    if (length < least)
        return "the header length " + n + " is less than any header takes (" + std::to_string(least) +
               " bytes) (the header is damaged)";
    if (past && (list_end < 0 || agrees))
        return "the file ends inside its " + n + "-byte header: it holds " + std::to_string(size) +
               " bytes (the file is cut short)";
    if (list_end >= 0 && !agrees && (past || h.header_length < 0))
        return "the header length " + n + " disagrees with the field list, " + takes +
               (past ? ", and reaches past the end of the file (" + std::to_string(size) + " bytes)" : "") +
               " (the header is damaged)";
    if (h.record_length < 1)
        return "the record length " + std::to_string(f.record_length) +
               " in the header is no length a record can have (the header is damaged)";
    return "";
}

std::string Table::length_problem() const {
    // The header comes first because whole_records divides by its lengths, and a count drawn from
    // damaged ones would mislead.
    if (std::string header = header_problem(); !header.empty()) return header;
    int64_t whole = whole_records(), counted = count();
    if (counted < 0) return count_problem(counted);
    // Missing records are reported even while another program writes. A count of 100 over 98 whole
    // records gives "2 are missing".
    if (whole < counted)
        return "the header counts " + std::to_string(counted) + " records, the file holds " + std::to_string(whole) +
               " whole records: " + std::to_string(counted - whole) + (counted - whole == 1 ? " is" : " are") +
               " missing (the file is cut short)";
    // While another program appends, the count on disk lags behind.
    if (whole == counted || writer_at_work()) return "";
    std::string past = "the file holds " + std::to_string(whole - counted) + " whole record" +
                       (whole - counted == 1 ? "" : "s") + " past the " + std::to_string(counted) +
                       " the header counts";
    if (left_open())
        return past + ": the table was not closed after a change, and they are not part of it (the next import "
                      "writes over them)";
    return past + " (not part of the table: an append undone, or another program's)";
}

void Table::warn_about_length() const {
    std::string problem = length_problem();
    if (!problem.empty()) print_warning(table_file(path_), problem);
}

// The tag must match the name the handle holds, case included. The pointer belongs to the handle
// and is void after close.
NDX* Table::index(const std::string& tag) const {
    for (int k = 0; k < db_->key_su; ++k)
        if (tag == db_->ip[k].name) return db_->ip[k].ndx;
    throw UsageError("the index " + tag + " is not open (name it with --index)");
}

std::vector<char> Table::blank_record() const {
    // A damaged header's length is no size: reads of such records fail anyway.
    return std::vector<char>(static_cast<size_t>(std::max(record_length(), 1)), ' ');
}

const Column* find_column_in(const std::vector<Column>& cols, const std::string& name) {
    for (const Column& c : cols)
        if (c.key == name) return &c;
    const Column* found = nullptr;
    for (const Column& c : cols)
        if (strcasecmp(c.key.c_str(), name.c_str()) == 0) {
            if (found) return nullptr;  // two fields differ only in case
            found = &c;
        }
    return found;
}

std::vector<Column> select_columns(const std::vector<Column>& cols, const std::string& names, const std::string& file) {
    if (names.empty()) return cols;
    std::vector<Column> out;
    size_t start = 0;
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        std::string name(trim_padding(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        const Column* c = find_column_in(cols, name);
        if (!c) throw Failure(file, "no field named \"" + name + "\"; " + fields_are(cols));
        out.push_back(*c);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string fields_are(const std::vector<Column>& cols) {
    std::string names;
    for (const Column& c : cols) names += (names.empty() ? "" : ", ") + c.key;
    return names.empty() ? "the table has no fields" : "the fields are " + names;
}

const Column* Table::find_column(const std::string& name) const { return find_column_in(cols_, name); }

std::vector<Column> Table::select(const std::string& names) const {
    return select_columns(cols_, names, table_file(path_));
}

std::string Table::fields_are() const { return cli::fields_are(cols_); }

Value Table::value(const char* record, int32_t rec_no, const Column& col, Converter& conv) const {
    Value v;
    value_into(record, rec_no, col, conv, v);
    return v;
}

// v is refilled in place, so a scan can keep one Value and its storage for all records. Calls on
// one table share scratch_ and the memo buffer, so they must not overlap.
void Table::value_into(const char* record, int32_t rec_no, const Column& col, Converter& conv, Value& v) const {
    v.text.clear();
    // Set ahead of the early returns, so that a field past the record's end or an unreadable memo
    // leaves an empty, blank value.
    v.blank = true;
    if (col.offset + col.width > record_length()) return;  // a damaged header
    std::string_view raw(record + col.offset, static_cast<size_t>(col.width));
    // Texts go through the code page's conversion, which the identity
    // spares: they are laid out in place then.
    std::string& text = col.type == 'C' || col.type == 'M' ? (conv.identity() ? v.text : scratch_) : v.text;
    text.clear();
    switch (col.type) {
        // Leading spaces belong to the text and only trailing ones go. In a field of spaces alone
        // npos + 1 wraps to 0, which copies nothing.
        case 'C': text.assign(raw.substr(0, raw.find_last_not_of(' ') + 1)); break;
        case 'N': number_text(raw, text); break;
        case 'D': date_text(raw, text); break;
        case 'L': if (!trim_padding(raw).empty()) logical_text(raw[0], text); break;
        case 'M':
            if (!trim_padding(raw).empty() && !memo_text(record, rec_no, col, raw, text)) {
                v.text.clear();
                return;
            }
            break;
        default: text.assign(trim_padding(raw)); break;
    }
    if (&text != &v.text) conv.convert(text, v.text);
    // An empty text or memo is a value, while an empty number, date or logical is blank. In SQL a
    // record without a memo therefore gives '', and one whose memo cannot be read gives NULL.
    v.blank = v.text.empty() && col.type != 'C' && col.type != 'M';
}

// The whole memo of a field into text. A memo that cannot be read, or that
// runs into the end of the memo file without its end mark (a file cut
// short), is warned about and counted; false when nothing could be read.
bool Table::memo_text(const char* record, int32_t rec_no, const Column& col, std::string_view raw,
                      std::string& text) const {
    auto where = [&] { return "record " + std::to_string(rec_no) + ", memo field " + col.name + ": "; };
    if (!db_->dbf->dbt) {
        ++memo_failures_;
        if (!no_memo_file_warned_) {
            char version[8];
            std::snprintf(version, sizeof version, "0x%02X", db_->dbf->h.has_memo_field & 0xFF);
            print_warning(table_file(path_), std::string("no memo file is open (the version byte ") + version +
                                                 " names none): memo texts are left blank");
        }
        no_memo_file_warned_ = true;
        return false;
    }
    if (memo_buf_.empty()) memo_buf_.resize(kMemoBuffer);
    int32_t n = DBGETMEMO(db_, record, col.name.c_str(), memo_buf_.data(), static_cast<int32_t>(memo_buf_.size()));
    if (n >= 0 && static_cast<size_t>(n) >= memo_buf_.size()) {
        memo_buf_.resize(static_cast<size_t>(n) + 1);
        n = DBGETMEMO(db_, record, col.name.c_str(), memo_buf_.data(), static_cast<int32_t>(memo_buf_.size()));
    }
    DB_MEMO_REPORT memo{};
    DBMEMOINSPECT(db_, DB_MEMO_BLOCK, raw.data(), static_cast<int16_t>(raw.size()), nullptr, 0, &memo);
    const int64_t block = memo.block, block_size = memo.block_size;  // as the library reads the field
    if (n < 0 && block < 0) {
        ++memo_failures_;
        print_warning(table_file(path_), where() + "\"" + std::string(raw) + "\" is no memo block number (left blank)");
        return false;
    }
    if (n < 0) {
        ++memo_failures_;
        // A block below the memo file's counter is one the file should hold:
        // the memo file lost it. One at or past the counter was never
        // written there: the record's pointer is at fault.
        bool pointer_at_fault = n == DB_ERR_EOF && block >= memo.next_block;
        print_warning(pointer_at_fault ? table_file(path_) : memo_path(path_),
                      where() + memo_problem(static_cast<int16_t>(n)) + " (left blank)");
        return false;
    }
    text.assign(memo_buf_.data(), static_cast<size_t>(n));
    // The text ends at the end mark or where the file ends: reaching the
    // file's end means the mark is missing. The size is asked again only
    // when a memo reaches the size known, since another program may append.
    auto reaches_end = [&] { return memo_size_ >= 0 && block * block_size + n >= memo_size_; };
    if (memo_size_ < 0 || reaches_end()) memo_size_ = memo.file_size;
    if (reaches_end()) {
        ++memo_failures_;
        print_warning(memo_path(path_), where() + (block * block_size >= memo_size_
                                                       ? "its block lies past the end of the memo file (the file is "
                                                         "cut short; left blank)"
                                                       : "the memo file ends before the memo's end mark (the file is "
                                                         "cut short): its text may be incomplete"));
    }
    return true;
}

namespace {

// Whether v is a number by the library's rules for a value's text (any
// number of digits: one too long for any field still is one).
bool is_number(const std::string& v) {
    char out[256];
    return DBNUMTEXT(v.c_str(), 255, 0, out) != DB_VALUE_NOT_NUMBER;
}

// One value laid out as its field stores it, for a compound key.
std::string stored_form(const Column& c, const std::string& value, const std::string& tag) {
    std::string why;
    std::string out;
    if (c.type == 'C') {
        if (value.size() > static_cast<size_t>(c.width))
            why = "is longer than the field's " + std::to_string(c.width) + " characters";
        out = value;
        out.resize(static_cast<size_t>(c.width), ' ');
    } else if (c.type == 'D') {
        std::string refused;
        out = calendar_date(value, &refused);
        if (out.empty()) throw UsageError("index " + tag + ", field " + c.key + ": " + refused);
    } else if (c.type == 'N' && is_number(value)) {
        // Rounded and laid out as import and update store the value.
        char buf[256];
        bool fits = c.width >= 1 && c.width <= 255 &&
                    DBNUMTEXT(value.c_str(), static_cast<int16_t>(c.width), static_cast<int16_t>(c.decimals), buf) == 0;
        if (!fits) why = "does not fit the field's width " + std::to_string(c.width);
        out = fits ? buf : "";
    } else {
        why = "is not a number";
    }
    if (!why.empty()) throw UsageError("index " + tag + ", field " + c.key + ": \"" + value + "\" " + why);
    return out;
}

}  // namespace

std::string lookup_text(const Table& t, const NDX* ndx, const std::string& tag, const std::vector<std::string>& values,
                        bool last_is_prefix) {
    std::string expression = index_expression(ndx->h);
    // An expression of functions: the key is looked up by the text given.
    if (!joins_fields(expression)) {
        if (values.size() > 1)
            throw UsageError("the index " + tag + " is by " + expression + ": give one value, the key's text");
        const std::string& v = values.front();
        if (!ndx->h.is_num_key) return v;
        if (check_key(t, expression).info.key_type == 'D') {
            std::string why, digits = calendar_date(v, &why);
            if (digits.empty()) throw UsageError("index " + tag + " holds dates: " + why);
            return digits;
        }
        if (!is_number(v)) throw UsageError("index " + tag + " holds numbers: \"" + v + "\" is not a number");
        return v;
    }
    std::vector<const Column*> fields;
    for (size_t at = 0; at <= expression.size();) {
        size_t plus = std::min(expression.find('+', at), expression.size());
        std::string name = expression.substr(at, plus - at);
        auto c = std::find_if(t.columns().begin(), t.columns().end(),
                              [&](const Column& col) { return strcasecmp(col.name.c_str(), name.c_str()) == 0; });
        fields.push_back(c == t.columns().end() ? nullptr : &*c);
        at = plus + 1;
    }
    if (values.size() > fields.size())
        throw UsageError("the index " + tag + " is by " + expression + ": give at most " + std::to_string(fields.size()) +
                         (fields.size() == 1 ? " value" : " values"));
    if (fields.size() == 1) {
        const std::string& v = values.front();
        // A date index, numeric or of the YYYYMMDD text other programs write.
        if (fields[0] && fields[0]->type == 'D') {
            std::string why, digits = calendar_date(v, &why);
            if (digits.empty()) throw UsageError("index " + tag + " holds dates: " + why);
            return digits;
        }
        // A text longer than its field is no key of it (the key would be cut
        // to the field and find another's): refused as in a compound key.
        if (!ndx->h.is_num_key && fields[0] && fields[0]->type == 'C') stored_form(*fields[0], v, tag);
        if (!ndx->h.is_num_key) return v;
        if (!is_number(v)) throw UsageError("index " + tag + " holds numbers: \"" + v + "\" is not a number");
        return v;
    }
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!fields[i]) throw UsageError("index " + tag + ": the expression " + expression + " names a field the table lacks");
        bool open_end = last_is_prefix && i + 1 == values.size() && fields[i]->type == 'C';
        text += open_end ? stored_form(*fields[i], values[i], tag).substr(0, values[i].size())
                         : stored_form(*fields[i], values[i], tag);
    }
    return text;
}

std::string search_key(const Table& t, const std::string& tag, const std::string& text) {
    DB_NDX_ENTRY made{};
    if (int16_t rc = DBNDXSTEP(t.db(), tag.c_str(), DB_STEP_KEY, text.c_str(), &made)) throw UsageError(code_message(rc));
    return std::string(made.key, static_cast<size_t>(made.key_length));
}

int16_t set_field(const Table& t, char* record, const Column& c, const std::string& text) {
    if (c.key == c.name) return DBSETVALUE(t.db(), record, c.name.c_str(), text.c_str(), 0, 0);
    // By name the first field of it would be set: this one by its number.
    return DBSETFIELD(t.db(), record, static_cast<int16_t>(&c - t.columns().data()), text.c_str());
}

int32_t holder_of(const Table& t, const std::string& tag, const std::string& key) {
    DB_NDX_ENTRY at{};
    return DBNDXSTEP(t.db(), tag.c_str(), DB_STEP_FIND, key.c_str(), &at) == 0 ? at.rec_no : 0;
}

std::optional<std::string> record_key(const Table& t, const std::string& tag, const char* record, int16_t* code) {
    DB_NDX_ENTRY made{};
    *code = DBNDXSTEP(t.db(), tag.c_str(), DB_STEP_RECORD, record, &made);
    if (*code != 0) return std::nullopt;
    return std::string(made.key, static_cast<size_t>(made.key_length));
}

}  // namespace tabulo::cli
