// import: appends the rows of a CSV file through DBWRITE, so that every
// open index takes the new keys, in batches that reach the file in large
// writes. Each value is checked against its field first (a number too wide,
// a date that is no date); a row refused by that check or by an index is
// reported with its line and skipped.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.h"
#include "csv_io.h"
#include "definitions.h"
#include "import.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

// The CSV file as messages name it.
std::string source_name(const std::string& csv) { return csv == "-" ? "standard input" : csv; }

bool text_field(const Column& c) { return c.type == 'C' || c.type == 'M'; }

// Why a text that is not ASCII is refused for a table that names no code page.
constexpr const char* kUnnamed =
    "the text is not ASCII and the table names no code page (no language byte, no .cpg file): give --encoding "
    "CODEPAGE for the code page to write it in, which is then recorded in the table";

// A CSV file whose texts for the table's character and memo fields (every
// field, fields empty: a table import --create makes) are not all ASCII is
// refused before anything is written when the table names no code page.
// Standard input, read once, is refused row by row instead.
void refuse_unnamed_csv(const ImportOptions& o, const Table* t, const CodePage& cp) {
    if (cp.named() || o.csv == "-") return;
    std::FILE* in = std::fopen(o.csv.c_str(), "rb");
    if (!in) return;  // the import's own open says why
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    CsvReader reader(in, o.delimiter);
    Row row;
    long line = 0;
    std::string problem;
    std::vector<std::string> names;
    std::vector<bool> text;  // per CSV column: one of a character or memo field
    try {
        if (!reader.next(row, line, problem)) return;
        for (const std::string& name : row) {
            names.emplace_back(trim_blanks(name));
            const Column* c = t ? t->find_column(names.back()) : nullptr;
            text.push_back(!t || (c && text_field(*c)));
        }
        while (reader.next(row, line, problem))
            for (size_t i = 0; i < row.size() && i < text.size(); ++i)
                if (text[i] && !is_ascii(row[i]))
                    throw Failure(source_name(o.csv), "line " + std::to_string(line) + ": " + names[i] + ": " +
                                                          kUnnamed + "; nothing was imported");
    } catch (const std::runtime_error& e) {
        if (dynamic_cast<const Failure*>(&e)) throw;
        // Text that is no CSV: the import proper says where.
    }
}

void refuse(Prepared& out, std::string why) {
    out.kind = Prepared::refuse;
    out.text = std::move(why);
}

// The rules are the library's (DBNUMTEXT, DBDATETEXT, DBLOGTEXT,
// DBTEXTCUT); what is set is the field's stored form, which DBSETVALUE
// takes back unchanged.
std::string field_shape(const Column& c) {
    return std::string(1, c.type) + std::to_string(c.width) + (c.decimals ? "." + std::to_string(c.decimals) : "");
}

void prepare_number(const Column& c, std::string_view v, Prepared& out) {
    std::string given(v);
    char stored[256];
    int16_t got = c.width >= 1 && c.width <= 255 ? DBNUMTEXT(given.c_str(), static_cast<int16_t>(c.width),
                                                             static_cast<int16_t>(c.decimals), stored)
                                                  : int16_t{DB_VALUE_TOO_WIDE};
    if (got == DB_VALUE_NOT_NUMBER) return refuse(out, "\"" + given + "\" is not a number");
    if (got != DB_VALUE_TAKEN) return refuse(out, given + " does not fit " + field_shape(c));
    out.kind = Prepared::set;
    out.text.assign(trim_blanks(stored));
}

void prepare_date(std::string_view v, Prepared& out) {
    std::string why;
    out.text = calendar_date(v, &why);
    if (out.text.empty()) return refuse(out, std::move(why));
    out.kind = Prepared::set;
}

void prepare_logical(std::string_view v, Prepared& out) {
    std::string given(v);
    char letter[2];
    if (DBLOGTEXT(given.c_str(), letter) != DB_VALUE_TAKEN)
        return refuse(out, "\"" + given + "\" is not a logical value (T, Y, F, N or ?)");
    out.kind = Prepared::set;
    out.text = letter;
}

// The text of the longest prefix of the characters of utf8 (valid UTF-8)
// that fits width bytes in the code page: the cut of one of several bytes a
// character that the library's cut takes for one byte a character (EUC-JP,
// GB18030, ISO-2022-JP, whose text must end back in ASCII, ...). chars
// receives the characters kept.
std::string prefix_fitting(std::string_view utf8, int32_t width, Converter& conv, int32_t* chars) {
    std::vector<size_t> ends{0};  // the byte after each character
    for (size_t i = 1; i <= utf8.size(); ++i)
        if (i == utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ends.push_back(i);
    size_t lo = 0, hi = ends.size() - 1;
    std::string text;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        conv.convert(utf8.substr(0, ends[mid]), text);
        if (text.size() <= static_cast<size_t>(width)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    conv.convert(utf8.substr(0, ends[lo]), text);
    *chars = static_cast<int32_t>(lo);
    return text;
}

// A text for a C or M field (a memo holding an end mark refused), cut to a C field's width between two
// characters of the table's code page, or refused when strict.
void prepare_text(const Column& c, std::string_view v, Converter& conv, const std::string& encoding, bool strict,
                  Prepared& out) {
    out.kind = Prepared::set;
    if (!conv.convert(v, out.text)) return refuse(out, "the text has characters that " + encoding + " cannot hold");
    // The memo file ends a memo at its end mark: the rest would be lost.
    const auto bytes = static_cast<int32_t>(std::min<size_t>(out.text.size(), INT32_MAX));
    if (int32_t at = DBMEMOEND(out.text.data(), bytes); c.type == 'M' && at >= 0 && at < bytes)
        return refuse(out, "the memo holds the byte 0x1A (at byte " + std::to_string(at + 1) +
                               "), which ends a memo in the memo file");
    if (c.type != 'C' || out.text.size() <= static_cast<size_t>(c.width)) return;
    int32_t code_page = code_page_number(encoding);
    int32_t given = static_cast<int32_t>(out.text.size()), chars = 0, kept_chars = 0;
    DBTEXTCUT(out.text.data(), given, given, code_page, &chars);
    int32_t kept = DBTEXTCUT(out.text.data(), given, c.width, code_page, &kept_chars);
    if (code_page == 0 && !encoding.empty()) {
        DBTEXTCUT(v.data(), static_cast<int32_t>(v.size()), static_cast<int32_t>(v.size()), 65001, &chars);
        std::string fitting = prefix_fitting(v, c.width, conv, &kept_chars);
        kept = static_cast<int32_t>(fitting.size());
        if (!strict) out.text = std::move(fitting);
    }
    if (strict)
        return refuse(out, "the text of " + std::to_string(chars) + " characters (" + std::to_string(given) +
                               " bytes) is longer than the field's " + std::to_string(c.width) + " bytes (--strict)");
    out.text.resize(static_cast<size_t>(kept));
    out.warning = "cut to " + std::to_string(kept_chars) + " of its " + std::to_string(chars) + " characters (" +
                  std::to_string(kept) + " of its " + std::to_string(given) + " bytes), to fit the field's " +
                  std::to_string(c.width) + " bytes";
}

}  // namespace

std::string value_problem(int16_t outcome) {
#define TABULO_VALUE_TEXT_(name, value, text) \
    if (outcome == (value)) return text;
    TABULO_VALUE_OUTCOMES(TABULO_VALUE_TEXT_)
#undef TABULO_VALUE_TEXT_
    return "refused";
}

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

void prepare(const Column& c, std::string_view value, Converter& conv, const std::string& encoding, Prepared& out,
             bool strict) {
    out.kind = Prepared::blank;
    out.text.clear();
    out.warning.clear();
    // A field holds no zero byte: everything after it would be lost.
    if (value.find('\0') != std::string_view::npos) return refuse(out, "the value holds a NUL byte");
    std::string_view v = c.type == 'C' || c.type == 'M' ? value : trim_blanks(value);
    if (v.empty()) return;
    switch (c.type) {
        case 'C': case 'M': return prepare_text(c, v, conv, encoding, strict, out);
        case 'N': return prepare_number(c, v, out);
        case 'D': return prepare_date(v, out);
        case 'L': return prepare_logical(v, out);
        default: return refuse(out, "a field of type " + std::string(1, c.type) + " cannot be written");
    }
}

Prepared prepare(const Column& c, std::string_view value, Converter& conv, const std::string& encoding, bool strict) {
    Prepared p;
    prepare(c, value, conv, encoding, p, strict);
    return p;
}

std::string refused_by(const Table& t, const char* record) {
    for (int k = 0; k < t.db()->key_su; ++k) {
        NDX* ndx = t.db()->ip[k].ndx;
        std::string tag = t.db()->ip[k].name;
        int16_t code = 0;
        auto key = record_key(t, tag, record, &code);
        int32_t r = 0;
        if (ndx->h.is_unique && key && (r = holder_of(t, tag, *key)) != 0) {
            std::string shown = ndx->h.is_num_key ? "" : " \"" + key->substr(0, key->find_last_not_of(' ') + 1) + "\"";
            return "the unique index " + std::string(t.db()->ip[k].name) + " already holds the key" + shown +
                   " (record " + std::to_string(r) + ")";
        }
    }
    return code_message(DB_ERR_DUPLICATE);
}

namespace {

// A write that failed for the file rather than for the row (a full disk):
// the import stops at it.
struct Stopped {
    std::string file, why;
};

// Refusals that concern the row alone: the import goes on without it.
bool row_refused(int16_t rc) { return rc == DB_ERR_DUPLICATE || rc == DB_ERR_VALUE; }

// Appends through a batch (DBBATCH): records gather in memory and reach the
// file in large writes. A batch whose write fails is taken back whole; its
// rows, kept here until a write of the batch is known to have stored them,
// are then appended again one at a time without a batch, and the import
// stops at the first that is not stored (on a disk that fills, the index
// blocks and memos of the batch taken back keep their room, so fewer rows
// are stored than one at a time would). The library also writes each full
// batch on its own, unseen from here: after a failure DBRECCOUNT tells
// which of the rows kept the file holds. They are let go every 4 MiB, by
// ending the batch (which writes what it gathers) and beginning another.
class Appender {
public:
    Appender(dBASE3* db, std::string file)
        : db_(db), file_(std::move(file)), length_(static_cast<size_t>(DBRECLEN(db))) {
        kept_.reserve(kCheckpoint + length_);
        begin();
    }

    // Appends the record of the row of line: 0, or the code that refuses
    // the row (row_refused). Throws Stopped when the files take no more.
    int16_t append(char* record, long line) {
        int16_t rc = DBWRITE(db_, record);
        if (rc == 0) {
            keep(record, line);
            return 0;
        }
        if (batched_ && !row_refused(rc)) {
            end();  // from here on one record at a time
            rc = DBWRITE(db_, record);
        }
        if (rc == 0 || row_refused(rc)) return rc;
        throw Stopped{file_, "line " + std::to_string(line) + ": " + write_problem(rc)};
    }

    // Writes the rows the batch holds and ends it. Throws Stopped as append.
    void end() {
        if (!batched_) return;
        int16_t rc = DBBATCH(db_, 0);
        batched_ = false;
        // The rows kept past those the table holds were taken back (all of
        // them when the write failed): they are appended again, unless a key
        // could not be taken out of an index (-90), which would refuse them.
        int32_t held = DBRECCOUNT(db_) - base_;
        for (size_t i = held > 0 ? static_cast<size_t>(held) : 0; i < lines_.size(); ++i) {
            int16_t again = rc == DB_ERR_UNDO ? rc : DBWRITE(db_, kept_.data() + i * length_);
            if (again != 0) throw Stopped{file_, "line " + std::to_string(lines_[i]) + ": " + write_problem(again)};
        }
        kept_.clear();
        lines_.clear();
    }

private:
    static constexpr size_t kCheckpoint = 4 << 20;  // bytes of rows kept before the batch is ended

    // A batch where the handle takes one; else the records go one by one.
    void begin() {
        base_ = DBRECCOUNT(db_);
        batched_ = DBBATCH(db_, 1) == 0;
    }

    void keep(const char* record, long line) {
        if (!batched_) return;
        kept_.insert(kept_.end(), record, record + length_);
        lines_.push_back(line);
        if (kept_.size() < kCheckpoint) return;
        end();
        begin();
    }

    dBASE3* db_;
    std::string file_;     // the table file, as messages name it
    size_t length_;        // of a record
    bool batched_ = false;
    int32_t base_ = 0;     // records the table held when the batch began
    std::vector<char> kept_;  // the records since the batch began, in order
    std::vector<long> lines_;  // the line of each
};

// The line-by-line reports of an import, at most a given number of them:
// a re-import of a large file would otherwise print a line for every row.
// Those past the limit are counted, and told as a count at the end.
class LineReports {
public:
    LineReports(std::string source, int64_t limit) : source_(std::move(source)), limit_(limit) {}
    void error(long line, const std::string& what) {
        if (shown_++ < limit_) print_error(source_, "line " + std::to_string(line) + ": " + what);
        else ++hidden_errors_;
    }
    void warning(long line, const std::string& what) {
        if (shown_++ < limit_) print_warning(source_, "line " + std::to_string(line) + ": " + what);
        else ++hidden_warnings_;
    }
    // The count of those not shown, when there are any.
    void tell_the_rest() const {
        if (hidden_errors_ + hidden_warnings_ == 0) return;
        std::string rest;
        if (hidden_errors_) rest = std::to_string(hidden_errors_) + (hidden_errors_ == 1 ? " more row" : " more rows") + " skipped";
        if (hidden_warnings_)
            rest += (rest.empty() ? "" : " and ") + std::to_string(hidden_warnings_) +
                    (hidden_warnings_ == 1 ? " more value" : " more values") + " not stored quite as given";
        print_error(source_, rest + " (past --max-errors " + std::to_string(limit_) + ", not shown line by line)");
    }

private:
    std::string source_;
    int64_t limit_;
    int64_t shown_ = 0, hidden_errors_ = 0, hidden_warnings_ = 0;
};

class Importer {
public:
    Importer(Table& t, const ImportOptions& o)
        : t_(t), o_(o), cp_(code_page_of(t.db(), table_file(t.path()), o.encoding)), code_page_(cp_.name),
          conv_(code_page_, Converter::Direction::from_utf8),
          rec_(t.blank_record()), appender_(t.db(), table_file(t.path())),
          reports_(source_name(o.csv), o.max_errors) {}

    void map_header(const Row& head, long line) {
        for (const std::string& name : head) {
            const Column* c = t_.find_column(std::string(trim_blanks(name)));
            if (!c) throw Failure(source_name(o_.csv), "line " + std::to_string(line) + ": no field named \"" + name + "\" in " +
                                              table_file(t_.path()) + ": " + t_.fields_are() +
                                              " (the header row names the fields)");
            std::string where = "line " + std::to_string(line) + ": the field " + c->key;
            for (const Column* m : map_)
                if (m == c) throw Failure(source_name(o_.csv), where + " is named twice");
            // Fields are written by name, which reaches the first of a name.
            if (c->key != c->name)
                throw Failure(source_name(o_.csv), where + " has the name of an earlier field, " + c->name +
                                                       ", and cannot be written by it");
            map_.push_back(c);
        }
    }

    // Appends one row; false when it was skipped (and reported).
    bool add(const Row& row, long line) {
        if (row.size() != map_.size())
            return skip(line, std::to_string(row.size()) + (row.size() == 1 ? " value" : " values") +
                                  " where the header names " + std::to_string(map_.size()));
        values_.resize(row.size());
        for (size_t i = 0; i < row.size(); ++i) {
            if (!cp_.named() && text_field(*map_[i]) && !is_ascii(row[i]))
                return skip(line, map_[i]->name + ": " + kUnnamed);
            prepare(*map_[i], row[i], conv_, code_page_, values_[i], o_.strict);
            if (values_[i].kind == Prepared::refuse) return skip(line, map_[i]->name + ": " + values_[i].text);
        }
        std::fill(rec_.begin(), rec_.end(), ' ');
        // Memo texts go to the memo file at once: set them last, when the
        // other fields are known to fit.
        for (bool memo : {false, true})
            for (size_t i = 0; i < values_.size(); ++i)
                if ((map_[i]->type == 'M') == memo && !put(*map_[i], values_[i], line)) return false;
        int16_t rc = appender_.append(rec_.data(), line);
        if (rc == DB_ERR_DUPLICATE) return skip(line, refused_by(t_, rec_.data()));
        return rc == 0 || skip(line, code_message(rc));
    }

    // Stores the rows still held in memory. Throws Stopped as add.
    void finish() { appender_.end(); }
    // Records the code page given for a table that named none, once a text
    // that is not ASCII was written in it.
    int16_t record() { return non_ascii_ ? record_code_page(t_.db(), table_file(t_.path()), cp_) : 0; }

    // Reports a row that is not stored; false.
    bool skip(long line, const std::string& why) {
        reports_.error(line, why + "; row skipped");
        return false;
    }
    const LineReports& reports() const { return reports_; }

private:
    bool put(const Column& c, const Prepared& p, long line) {
        if (p.kind != Prepared::set) return true;
        if (!p.warning.empty()) reports_.warning(line, c.name + ": " + p.warning);
        int16_t rc = DBSETVALUE(t_.db(), rec_.data(), c.name.c_str(), p.text.c_str(), 0, 0);
        if (rc == 0) {
            non_ascii_ = non_ascii_ || (text_field(c) && !is_ascii(p.text));
            return true;
        }
        if (rc > 0) return skip(line, c.name + ": " + value_problem(rc));
        if (row_refused(rc)) return skip(line, c.name + ": " + code_message(rc));
        bool memo = c.type == 'M';
        std::string file = memo ? memo_path(t_.path()) : table_file(t_.path());
        throw Stopped{file, "line " + std::to_string(line) + ": " + c.name + ": " +
                                (memo ? memo_write_problem(rc) : write_problem(rc))};
    }


    Table& t_;
    const ImportOptions& o_;
    CodePage cp_;
    std::string code_page_;
    bool non_ascii_ = false;  // a text that is not ASCII was set
    Converter conv_;
    std::vector<char> rec_;
    std::vector<const Column*> map_;
    std::vector<Prepared> values_;  // one a field of the row, reused from row to row
    Appender appender_;
    LineReports reports_;
};

}  // namespace

void refuse_damaged(Table& t, const std::string& tag, const std::string& undone) {
    IndexInspection i = inspect_index(index_path(t.path(), tag), DB_INSPECT_WALK, t.count());
    const DB_NDX_REPORT& out = *i.report;
    if (i.code == 0 && out.problems == 0) return;
    std::string why = i.code != 0 ? code_message(i.code) : std::string(out.list[0].text);
    if (out.problems > 1) why += ", and " + std::to_string(out.problems - 1) + " more";
    throw Failure(index_path(t.path(), tag), "the index is damaged (" + why + "); " + undone + ": rebuild it with "
                                             "'tabulo reindex " + table_file(t.path()) + " " + tag + "'");
}

void refuse_damaged_header(const Table& t, const std::string& undone) {
    if (t.header_problem().empty() && t.count() >= 0 && t.whole_records() >= t.count()) return;
    std::string problem = t.length_problem();
    const std::string said = " (the header is damaged)";
    if (problem.ends_with(said)) problem.resize(problem.size() - said.size());
    std::string file = table_file(t.path());
    throw Failure(file, "the header is damaged: " + problem + "; " + undone + ": mend it with 'tabulo repair " + file + "'");
}

void refuse_damaged_fields(const Table& t, const std::string& undone) {
    for (const Column& c : t.columns())
        for (const std::string& p : field_problems(t, c))
            throw Failure(table_file(t.path()), p + " (the header is damaged); " + undone);
}

namespace {

// What a stopped import tells: the failure, how much was stored, and which
// indexes may have to be rebuilt.
void report_stop(const Stopped& s, const std::string& table, const std::vector<std::string>& indexes, long added) {
    print_error(s.file, s.why);
    std::string what = std::to_string(added) + " row" + (added == 1 ? " was" : "s were") + " stored before it";
    if (!indexes.empty()) {
        std::string tags;
        for (const std::string& t : indexes) tags += " " + t;
        what += std::string(indexes.size() == 1 ? "; the index" : "; the indexes") + tags +
                " may not match the table: run 'tabulo reindex " + table + tags + "'";
    }
    print_error(table_file(table), what);
}

}  // namespace

int cmd_import(const ImportOptions& o) {
    if (o.create) {
        if (!o.indexes.empty()) throw UsageError("--create makes a table with no index: build them after the import with tabulo index");
        refuse_unnamed_csv(o, nullptr, code_page_of(TABULO_TABLE_INFO{}, o.encoding));
        cmd_create(CreateOptions{o.table, fields_from_csv(o), {}, false, o.encoding});
    }
    {
        // A damaged header first: its field list is no ground to judge the indexes on.
        Table bare(o.table, {}, Access::write);
        refuse_damaged_header(bare, "nothing was imported");
        refuse_damaged_fields(bare, "nothing was imported");
    }
    IndexSet indexes = choose_indexes(o.table, o.indexes, o.no_indexes, "nothing was imported");
    Table t(o.table, indexes.keep, Access::write);
    for (const std::string& tag : indexes.keep) refuse_damaged(t, tag, "nothing was imported");
    refuse_stale(o.table, indexes, "nothing was imported");
    refuse_unnamed_csv(o, &t, code_page_of(t.db(), table_file(o.table), o.encoding));
    std::FILE* in = o.csv == "-" ? stdin : std::fopen(o.csv.c_str(), "rb");
    if (!in) throw Failure(source_name(o.csv), std::strerror(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != stdin) std::fclose(f);
        }
    } closer{in};
    std::error_code ec;
    int64_t size = in == stdin ? 0 : static_cast<int64_t>(std::filesystem::file_size(o.csv, ec));
    Progress progress("importing " + source_name(o.csv), in == stdin ? Progress::kUnknown : ec ? 0 : size,
                      Progress::Unit::bytes);
    CsvReader reader(in, o.delimiter);
    const int32_t before = DBRECCOUNT(t.db());
    Importer importer(t, o);
    Row row;
    long line = 0, added = 0, skipped = 0;
    bool broken = false;  // the CSV text ended the import early
    std::optional<Stopped> stopped;
    try {
        std::string problem;
        if (!reader.next(row, line, problem)) throw Failure(source_name(o.csv), "no header row naming the fields");
        if (!problem.empty()) throw Failure(source_name(o.csv), "line " + std::to_string(line) + ": " + problem);
        importer.map_header(row, line);
        while (reader.next(row, line, problem)) {
            bool stored = problem.empty() ? importer.add(row, line) : importer.skip(line, problem);
            (stored ? added : skipped)++;
            progress.update(reader.consumed());
        }
    } catch (const Stopped& s) {
        stopped = s;
    } catch (const Failure&) {
        throw;
    } catch (const std::runtime_error& e) {  // the CSV reader's: keep what came before
        if (line == 0) throw Failure(source_name(o.csv), e.what());
        print_error(source_name(o.csv), e.what());
        broken = true;
    }
    try {
        importer.finish();
    } catch (const Stopped& s) {
        // The rows finish stores come before the one that stopped the loop:
        // its failure names the first row not stored.
        stopped = s;
    }
    progress.finish();
    importer.reports().tell_the_rest();
    int16_t rc = importer.record();
    if (rc == 0) rc = NDXFLUSH(t.db());
    // What the table holds, whichever write failed: rows a failed write
    // took back are not among them.
    long stored = DBRECCOUNT(t.db()) - before;
    int16_t closed = t.close();
    if (!stopped && (rc != 0 || closed != 0))
        stopped = Stopped{table_file(o.table), "the files cannot be brought up to date: " + write_problem(rc ? rc : closed)};
    if (stopped) report_stop(*stopped, o.table, indexes.keep, stored);
    if (stored > 0) warn_left_behind(o.table, indexes.left, o.no_indexes);
    std::printf("imported %ld row%s into %s", stored, stored == 1 ? "" : "s", table_file(o.table).c_str());
    if (skipped) std::printf(", skipped %ld", skipped);
    std::printf("%s\n", broken || stopped ? ", then stopped" : "");
    return skipped || broken || stopped ? kExitProblem : kExitOk;
}

}  // namespace tabulo::cli
