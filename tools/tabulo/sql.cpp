// The SQL writers: the column types and literals both dialects share, a
// script writer, and an SQLite writer that binds the same values through
// libsqlite3 inside one transaction.
#include "sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "commands.h"
#include "definitions.h"
#include "encoding.h"
#include "rebuild.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

// The _deleted column of an export with --deleted: a logical.
const Column kDeletedColumn{"_deleted", "_deleted", 'L', 1, 0, 0};

std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char c : valid_utf8(name)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A text as SQL holds it: valid UTF-8, no NUL (which no SQL text holds);
// the byte sequences replaced by U+FFFD are added to *replaced.
std::string clean_text(std::string_view text, size_t* replaced) {
    std::string out = is_utf8(text) ? std::string(text) : valid_utf8(text, replaced);
    std::erase(out, '\0');
    return out;
}

// A text as a quoted SQL literal onto out, cleaned as clean_text does.
void append_quoted_text(std::string& out, std::string_view text, size_t* replaced) {
    std::string valid;
    if (!is_utf8(text)) text = valid = valid_utf8(text, replaced);
    out += '\'';
    size_t run = 0;  // the start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\'' && text[i] != '\0') continue;
        out.append(text.substr(run, i - run));
        if (text[i] == '\'') out += "''";
        run = i + 1;
    }
    out.append(text.substr(run));
    out += '\'';
}

// YYYY-MM-DD of the calendar, as Table::value shows a date.
bool is_date(std::string_view s) {
    std::string why;
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && !calendar_date(s, &why).empty();
}

// The kinds of value a column gives SQL; v.text stands for it.
enum class Kind { null, number, date, boolean, text };

Kind kind_of(const Column& c, const Value& v) {
    if (v.blank) return Kind::null;
    switch (c.type) {
        case 'N': return is_plain_number(v.text) ? Kind::number : Kind::null;
        case 'D': return is_date(v.text) ? Kind::date : Kind::null;
        case 'L': return v.text == "T" || v.text == "F" ? Kind::boolean : Kind::null;
        default: return Kind::text;
    }
}

// The value as an SQL literal of its column's type onto out: NULL for a
// blank, for a date that is no date of the calendar, a logical other than T
// or F, and a number that is no number; texts quoted, always valid UTF-8.
void append_literal(std::string& out, const Column& c, const Value& v, Dialect d, size_t* replaced) {
    switch (kind_of(c, v)) {
        case Kind::null: out += "NULL"; return;
        case Kind::number: out += v.text; return;
        case Kind::boolean:
            if (d == Dialect::sqlite) out += v.text == "T" ? "1" : "0";
            else out += v.text == "T" ? "TRUE" : "FALSE";
            return;
        default: append_quoted_text(out, v.text, replaced);
    }
}

// A name as the target writes it: in lower case (ASCII letters only, the
// same in every code page) with --lower-case.
std::string target_name(const SqlTarget& t, std::string name) {
    if (t.lower_case)
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The columns the export makes, in their order, as the target names them.
std::vector<std::string> column_names(const SqlTarget& t, const std::vector<Column>& cols) {
    std::vector<std::string> names;
    if (t.deletion_marks) names.push_back(target_name(t, kDeletedColumn.key));
    for (const Column& c : cols) names.push_back(target_name(t, c.key));
    return names;
}

std::string create_table(const SqlTarget& t, const std::vector<Column>& cols) {
    std::string sql = "CREATE TABLE " + quoted_name(target_name(t, t.table)) + " (";
    std::vector<std::string> names = column_names(t, cols);
    for (size_t i = 0; i < names.size(); ++i) {
        bool deleted = t.deletion_marks && i == 0;
        sql += (i ? ",\n  " : "\n  ") + quoted_name(names[i]) + " " +
               (deleted ? std::string("boolean") : sql_type(cols[i - (t.deletion_marks ? 1 : 0)]));
    }
    return sql + "\n)";
}

// The indexes named; rows appended to a table that has them already keep
// them as they are.
std::vector<std::string> create_indexes(const SqlTarget& t) {
    std::vector<std::string> out;
    std::string table = target_name(t, t.table);
    for (const SqlIndex& i : t.indexes) {
        std::string sql = std::string(i.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                          (t.existing == Existing::append ? "IF NOT EXISTS " : "") +
                          quoted_name(target_name(t, t.table + "_" + i.tag)) + " ON " + quoted_name(table) + " (";
        for (size_t k = 0; k < i.columns.size(); ++k) sql += (k ? ", " : "") + quoted_name(target_name(t, i.columns[k]));
        out.push_back(sql + ")");
    }
    return out;
}

std::string insert_into(const SqlTarget& t) { return "INSERT INTO " + quoted_name(target_name(t, t.table)) + " VALUES ("; }

class ScriptWriter : public RecordWriter {
public:
    ScriptWriter(const SqlTarget& t, std::FILE* out) : t_(t), out_(out) {}
    void begin(const std::vector<Column>& cols) override {
        cols_ = cols;
        std::fprintf(out_, "BEGIN;\n");
        if (t_.existing == Existing::replace)
            std::fprintf(out_, "DROP TABLE IF EXISTS %s;\n", quoted_name(target_name(t_, t_.table)).c_str());
        if (t_.existing != Existing::append) std::fprintf(out_, "%s;\n", create_table(t_, cols).c_str());
        insert_ = insert_into(t_);
    }
    void record(int32_t, bool deleted, const std::vector<Value>& values) override {
        row_.assign(insert_);
        if (t_.deletion_marks) {
            append_literal(row_, kDeletedColumn, Value{deleted ? "T" : "F", false}, t_.dialect, &replaced_);
            row_ += ", ";
        }
        for (size_t i = 0; i < cols_.size(); ++i) {
            if (i) row_ += ", ";
            append_literal(row_, cols_[i], values[i], t_.dialect, &replaced_);
        }
        row_ += ");\n";
        std::fwrite(row_.data(), 1, row_.size(), out_);
    }
    void end() override {
        for (const std::string& i : create_indexes(t_)) std::fprintf(out_, "%s;\n", i.c_str());
        std::fprintf(out_, "COMMIT;\n");
    }

private:
    SqlTarget t_;
    std::FILE* out_;
    std::vector<Column> cols_;
    std::string insert_;
    std::string row_;  // reused for every row
};

class SqliteWriter : public RecordWriter {
public:
    explicit SqliteWriter(const SqlTarget& t) : t_(t), fresh_(!std::filesystem::exists(t.database)) {
        if (sqlite3_open_v2(t.database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail("cannot be opened");
        // A new file that a failure removes needs no journal, and no sync
        // before the end: the commit writes it whole.
        if (fresh_) exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
        exec("BEGIN");
    }
    ~SqliteWriter() override {
        if (insert_) sqlite3_finalize(insert_);
        if (!committed_ && db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        std::error_code ec;
        if (!committed_ && fresh_) std::filesystem::remove(t_.database, ec);
    }
    void begin(const std::vector<Column>& cols) override {
        cols_ = cols;
        make_table();
        std::string sql = insert_into(t_);
        size_t n = cols.size() + (t_.deletion_marks ? 1 : 0);
        for (size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
        if (sqlite3_prepare_v2(db_, (sql + ")").c_str(), -1, &insert_, nullptr) != SQLITE_OK) fail("refuses the rows");
    }
    void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) override {
        int at = 1;
        if (t_.deletion_marks) sqlite3_bind_int(insert_, at++, deleted ? 1 : 0);
        for (size_t i = 0; i < cols_.size(); ++i, ++at) bind(at, cols_[i], values[i]);
        if (sqlite3_step(insert_) != SQLITE_DONE) fail("refuses record " + std::to_string(rec_no));
        sqlite3_reset(insert_);
    }
    void end() override {
        for (const std::string& i : create_indexes(t_)) exec(i);
        exec("COMMIT");
        committed_ = true;
    }

private:
    // The table the rows go into: made new, or the one of that name there
    // already when the target says so.
    void make_table() {
        std::vector<std::string> there = existing_columns();
        std::string name = target_name(t_, t_.table);
        if (!there.empty() && t_.existing == Existing::refuse)
            throw Failure(t_.database, "a table \"" + name + "\" is there already: --append adds the rows to it, "
                                       "--replace makes it anew; nothing was written");
        if (!there.empty() && t_.existing == Existing::append) return check_columns(there);
        if (!there.empty()) exec("DROP TABLE " + quoted_name(name));
        exec(create_table(t_, cols_));
    }
    // The column names of the table of the target's name, none when there is no such table.
    std::vector<std::string> existing_columns() {
        sqlite3_stmt* info = nullptr;
        std::string sql = "PRAGMA table_info(" + quoted_name(target_name(t_, t_.table)) + ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &info, nullptr) != SQLITE_OK) fail("cannot be read");
        std::vector<std::string> names;
        int rc;
        while ((rc = sqlite3_step(info)) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        sqlite3_finalize(info);
        if (rc != SQLITE_DONE) fail("cannot be read");
        return names;
    }
    // Rows appended go into columns of the export's names, in its order (in
    // any case, as SQL compares names); the first difference is told.
    void check_columns(const std::vector<std::string>& there) {
        std::vector<std::string> ours = column_names(t_, cols_);
        auto same = [](const std::string& a, const std::string& b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                       return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
                   });
        };
        for (size_t i = 0; i < std::max(there.size(), ours.size()); ++i) {
            if (i < there.size() && i < ours.size() && same(there[i], ours[i])) continue;
            std::string theirs = i < there.size() ? "\"" + there[i] + "\"" : "none";
            std::string mine = i < ours.size() ? "\"" + ours[i] + "\"" : "none";
            throw Failure(t_.database, "--append: the table \"" + target_name(t_, t_.table) + "\" has " +
                                           std::to_string(there.size()) + " columns and the export " +
                                           std::to_string(ours.size()) + "; column " + std::to_string(i + 1) +
                                           " is " + theirs + " there and " + mine +
                                           " here (--fields chooses the export's; --replace makes the table anew); "
                                           "nothing was written");
        }
    }
    void bind(int at, const Column& c, const Value& v) {
        switch (kind_of(c, v)) {
            case Kind::null: sqlite3_bind_null(insert_, at); return;
            case Kind::boolean: sqlite3_bind_int(insert_, at, v.text == "T"); return;
            case Kind::text: {
                std::string_view text = v.text;
                if (!is_utf8(text) || text.find('\0') != std::string_view::npos) text = clean_ = clean_text(text, &replaced_);
                sqlite3_bind_text(insert_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                return;
            }
            default:  // numbers and dates as text: the column's affinity makes them numbers
                sqlite3_bind_text(insert_, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
        }
    }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("refuses " + sql.substr(0, sql.find(' ', 7)));
    }
    [[noreturn]] void fail(const std::string& what) {
        throw Failure(t_.database, what + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory") + "; nothing was written");
    }

    SqlTarget t_;
    bool fresh_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    bool committed_ = false;
    std::vector<Column> cols_;
    std::string clean_;  // a text made valid for SQL
};

}  // namespace

std::string sql_type(const Column& c) {
    switch (c.type) {
        case 'C': return "varchar(" + std::to_string(c.width) + ")";
        case 'N':
            if (c.decimals < 0 || c.decimals > c.width) return "numeric";
            return "numeric(" + std::to_string(c.width) + ", " + std::to_string(c.decimals) + ")";
        case 'D': return "date";
        case 'L': return "boolean";
        default: return "text";
    }
}

SqlTarget sql_target(const Table& t, const ExportOptions& o, const std::vector<Column>& cols) {
    SqlTarget s;
    s.table = !o.sql_table.empty() ? o.sql_table
              : o.table == "-"     ? "stdin"
                                   : std::filesystem::path(table_file(t.path())).stem().string();
    s.dialect = o.dialect == "sqlite" || !o.sqlite.empty() ? Dialect::sqlite : Dialect::postgres;
    s.deletion_marks = o.deleted;
    s.database = o.sqlite;
    s.existing = o.append ? Existing::append : o.replace ? Existing::replace : Existing::refuse;
    s.lower_case = o.lower_case;
    for (const std::string& tag : o.indexes) {
        IndexSpec spec = index_spec(t, tag);
        SqlIndex i{tag, {}, spec.type.back() == 'U'};
        std::string expr = spec.expression;
        for (size_t at = 0; at <= expr.size();) {
            size_t plus = std::min(expr.find('+', at), expr.size());
            std::string name = expr.substr(at, plus - at);
            auto c = std::find_if(cols.begin(), cols.end(), [&](const Column& col) { return col.name == name; });
            if (c == cols.end())
                throw UsageError("--index " + tag + ": its expression " + expr + " names the field " + name +
                                 ", which the export leaves out (add it to --fields)");
            i.columns.push_back(c->key);
            at = plus + 1;
        }
        s.indexes.push_back(i);
    }
    return s;
}

std::unique_ptr<RecordWriter> make_sql_writer(const SqlTarget& target, std::FILE* out) {
    if (target.database.empty()) return std::make_unique<ScriptWriter>(target, out);
    return std::make_unique<SqliteWriter>(target);
}

}  // namespace tabulo::cli
