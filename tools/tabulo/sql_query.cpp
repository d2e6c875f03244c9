// The sql command and --filter: an SQLite connection in memory with the
// dbase module, a virtual table for each table a statement names (found
// by its file, CUST for CUST.DBF), and the rows written in the tool's
// formats.
#include "sql_query.h"

#include <sqlite3.h>
#include <strings.h>
#include <tabulo_sqlite.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "encoding.h"
#include "owners.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

std::string sql_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string sql_name(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class Session {
public:
    Session() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK || tabulo_sqlite_register(db_) != SQLITE_OK)
            throw Failure("", "SQLite cannot be started: " + std::string(db_ ? sqlite3_errmsg(db_) : "no memory"));
    }
    ~Session() { sqlite3_close(db_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    sqlite3* db() const { return db_; }

    // The virtual table name over the table file path, with its indexes.
    void open_table(const std::string& name, const std::string& path, const std::vector<std::string>& tags,
                    const std::string& encoding, int txn_limit = 0) {
        std::string tag_list;
        for (const std::string& tag : tags) tag_list += (tag_list.empty() ? "" : ",") + tag;
        std::string sql = "CREATE VIRTUAL TABLE temp." + sql_name(name) + " USING dbase(" + sql_literal(path);
        if (!tag_list.empty()) sql += ", indexes=" + sql_literal(tag_list);
        if (!encoding.empty()) sql += ", encoding=" + sql_literal(encoding);
        if (txn_limit > 0) sql += ", txnlimit=" + std::to_string(txn_limit);
        char* err = nullptr;
        if (sqlite3_exec(db_, (sql + ")").c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string why = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw Failure(path, why);
        }
        opened_.push_back({name, path});
    }

    // After the statements, those that stored: for each table naming no
    // code page that a write stored a text that is not ASCII in, the code
    // page --encoding gave, recorded as import and update record it.
    void record_code_pages(const SqlOptions& o) {
        if (!o.write || o.encoding.empty()) return;
        for (const auto& [name, path] : opened_) {
            sqlite3_stmt* raw = nullptr;
            std::string sql = "SELECT dbase_code_page_to_record(" + sql_literal(name) + ")";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) continue;
            bool wrote = sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_type(raw, 0) != SQLITE_NULL;
            sqlite3_finalize(raw);
            if (!wrote) continue;
            Table t(path, {}, Access::write);
            CodePage cp{o.encoding, CodePage::From::given};
            if (int16_t rc = record_code_page(t.db(), table_file(path), cp); rc != 0)
                throw Failure(path, std::string("the code page ") + o.encoding + " cannot be recorded: " + DBERRORTEXT(rc));
        }
    }

    // The code page to read a table in: --encoding, else its own; a read of
    // one that names none takes ISO-8859-1 (and its texts then warn).
    std::string read_encoding(const std::string& path, const SqlOptions& o) {
        if (!o.encoding.empty() || o.write) return o.encoding;
        TABULO_TABLE* r = DBROPEN(path.c_str(), nullptr);
        if (!r) return o.encoding;  // the module's open says why
        TABULO_TABLE_INFO info{};
        DBRINFO(r, &info);
        DBRCLOSE(r);
        if (code_page_of(info, "").named()) return o.encoding;
        if (guessed_.empty()) guessed_ = table_file(path);
        return kGuessedCodePage;
    }
    // The first table read in the guessed code page, "" none.
    const std::string& guessed() const { return guessed_; }

private:
    sqlite3* db_ = nullptr;
    std::string guessed_;
    std::vector<std::pair<std::string, std::string>> opened_;  // the virtual tables' names and files
};

// A step's failure as the tool says it: the module's refusal of a text
// that is not ASCII for a table naming no code page names --encoding, as
// import and update do.
[[noreturn]] void step_failed(sqlite3* db) {
    std::string why = sqlite3_errmsg(db);
    const std::string marker = ": the text is not ASCII and the table names no code page";
    size_t at = why.find(marker), field = why.rfind(": field ", at);
    size_t rest = at == std::string::npos ? at : why.find("; ", at);
    if (at == std::string::npos || field == std::string::npos || rest == std::string::npos) throw Failure("", why);
    throw Failure(why.substr(0, field), why.substr(field + 2, at - field - 2) + marker +
                                            " (no language byte, no .cpg file): give --encoding CODEPAGE for the code "
                                            "page to write it in, which is then recorded in the table" +
                                            why.substr(rest));
}

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The file of a table a statement names: NAME.DBF in the current
// directory, in any case, or NAME itself when it names a file.
std::string file_of(const std::string& name) {
    namespace fs = std::filesystem;
    if (fs::is_regular_file(name)) return name;
    std::string path = table_file(name + ".DBF");
    if (fs::is_regular_file(path)) return path;
    throw Failure("", "no such table " + name + ": no file " + name + ".DBF here");
}

std::vector<std::string> tags_of(const std::vector<std::string>& indexes, const std::string& table, bool* used) {
    std::vector<std::string> tags;
    for (const std::string& spec : indexes) {
        size_t colon = spec.find(':');
        if (colon == std::string::npos) throw UsageError("--index " + spec + ": give TABLE:TAG");
        if (strcasecmp(spec.substr(0, colon).c_str(), table.c_str()) != 0) continue;
        tags.push_back(spec.substr(colon + 1));
        if (used) *used = true;
    }
    return tags;
}

// The indexes a table of the statement opens: the table's own (DBINDEXES)
// or those --index names of them. A write keeps them all in step and
// refuses to go through one out of step; a read leaves such a one out, so
// that it answers no condition.
std::vector<std::string> indexes_for(const SqlOptions& o, const std::string& name, const std::string& path) {
    const char* undone = o.write ? "nothing was changed" : "nothing was read";
    IndexSet set = choose_indexes(path, tags_of(o.indexes, name, nullptr), false, undone, IndexUse::write);
    if (o.write) refuse_stale(path, set, undone);
    std::vector<std::string> tags;
    for (const std::string& tag : set.keep)
        if (std::find(set.stale.begin(), set.stale.end(), tag) == set.stale.end()) tags.push_back(tag);
    return tags;
}

// Prepares the first statement of sql, opening each table it names that
// is not open yet; tail receives the rest.
Statement prepare(Session& s, const SqlOptions& o, const char* sql, const char** tail) {
    for (int opened = 0;; ++opened) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(s.db(), sql, -1, &st, tail) == SQLITE_OK) return Statement(st, sqlite3_finalize);
        std::string why = sqlite3_errmsg(s.db());
        const std::string missing = "no such table: ";
        if (why.rfind(missing, 0) != 0 || opened > 64) throw UsageError("the statement is refused: " + why);
        std::string name = why.substr(missing.size());
        if (size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
        std::string path = file_of(name);
        s.open_table(name, path, indexes_for(o, name, path), s.read_encoding(path, o), o.txn_limit);
    }
}

std::string value_text(sqlite3_stmt* st, int i) {
    const unsigned char* text = sqlite3_column_text(st, i);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, i))) : "";
}

// The result's columns as the tool's writers take them: numbers right-
// aligned ('N') where SQLite declares or gives a number.
std::vector<Column> columns_of(sqlite3_stmt* st, const std::vector<std::vector<Value>>& rows) {
    std::vector<Column> cols;
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
        std::string name = sqlite3_column_name(st, i);
        const char* decl = sqlite3_column_decltype(st, i);
        std::string d = decl ? decl : "";
        bool number = d == "INTEGER" || d == "REAL" || (d.empty() && sqlite3_column_type(st, i) != SQLITE_TEXT &&
                                                         sqlite3_column_type(st, i) != SQLITE_BLOB && sqlite3_column_type(st, i) != SQLITE_NULL);
        int width = static_cast<int>(name.size());
        for (const auto& row : rows) width = std::max(width, static_cast<int>(row[static_cast<size_t>(i)].text.size()));
        cols.push_back(Column{name, name, number ? 'N' : 'C', std::max(width, 1), 0, 0});
    }
    return cols;
}

// JSON Lines with each value as SQLite gives it: numbers as numbers, texts
// as strings, NULL as null.
void json_row(sqlite3_stmt* st, std::string& line, size_t* replaced) {
    line = "{";
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) line += ",";
        append_json_string(line, sqlite3_column_name(st, i), replaced);
        line += ":";
        int type = sqlite3_column_type(st, i);
        if (type == SQLITE_NULL) line += "null";
        else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) line += value_text(st, i);
        else append_json_string(line, value_text(st, i), replaced);
    }
    line += "}\n";
}

int64_t run_rows(sqlite3* db, sqlite3_stmt* st, const SqlOptions& o, const std::string& guessed) {
    int64_t rows = 0;
    size_t replaced = 0;
    std::vector<std::vector<Value>> held;  // the aligned table needs every width first
    std::unique_ptr<RecordWriter> w;
    std::string line;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++rows;
        if (!guessed.empty())
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                if (sqlite3_column_type(st, i) == SQLITE_TEXT && !is_ascii(value_text(st, i))) say_guess(guessed);
        if (o.format == Format::json) {
            json_row(st, line, &replaced);
            std::fputs(line.c_str(), stdout);
            continue;
        }
        std::vector<Value> values;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            values.push_back(Value{value_text(st, i), sqlite3_column_type(st, i) == SQLITE_NULL});
        if (o.format == Format::csv) {
            if (!w) (w = make_writer(Format::csv, stdout, WriterOptions{}))->begin(columns_of(st, {}));
            w->record(static_cast<int32_t>(rows), false, values);
        } else {
            held.push_back(std::move(values));
        }
    }
    if (rc != SQLITE_DONE) step_failed(db);
    if (o.format == Format::table || o.format == Format::vertical) {
        WriterOptions wo;
        wo.utf8_only = true;
        w = make_writer(o.format, stdout, wo);
        w->begin(columns_of(st, held));
        for (size_t r = 0; r < held.size(); ++r) w->record(static_cast<int32_t>(r + 1), false, held[r]);
    }
    if (o.format == Format::csv && !w) (w = make_writer(Format::csv, stdout, WriterOptions{}))->begin(columns_of(st, {}));
    if (w) w->end();
    return rows;
}

// Each statement of o in turn, rows written as they come.
void run_statements(Session& s, const SqlOptions& o) {
    const char* sql = o.statement.c_str();
    while (*sql) {
        const char* tail = nullptr;
        Statement st = prepare(s, o, sql, &tail);
        sql = tail;
        if (!st) continue;  // blanks or a comment
        if (!o.write && !sqlite3_stmt_readonly(st.get()))
            throw UsageError("the statement changes tables: add --write to let it (nothing was changed)");
        if (sqlite3_column_count(st.get()) > 0) {
            run_rows(s.db(), st.get(), o, s.guessed());
            continue;
        }
        if (sqlite3_step(st.get()) != SQLITE_DONE) step_failed(s.db());
        int64_t n = sqlite3_changes64(s.db());
        print_note("sql", std::to_string(n) + (n == 1 ? " row changed" : " rows changed"));
    }
}

}  // namespace

int cmd_sql(const SqlOptions& o) {
    Session s;
    try {
        run_statements(s, o);
    } catch (...) {
        // What the statements before the failed one stored keeps its code
        // page; a failure to record it is said beside the statement's own.
        try {
            s.record_code_pages(o);
        } catch (const Failure& f) {
            print_warning(f.file, f.what());
        }
        throw;
    }
    s.record_code_pages(o);
    return kExitOk;
}

std::vector<bool> filter_records(const std::string& table, const std::vector<std::string>& tags,
                                 const std::string& condition, bool deleted, const std::string& encoding) {
    Session s;
    s.open_table("t", table, tags, encoding);
    std::string sql = "SELECT rowid FROM temp.t WHERE " + std::string(deleted ? "deleted IN (0, 1) AND " : "") + "(" +
                      condition + "\n)";
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(s.db(), sql.c_str(), -1, &raw, &tail) != SQLITE_OK)
        throw UsageError("--filter " + condition + ": " + sqlite3_errmsg(s.db()));
    Statement st(raw, sqlite3_finalize);
    if (tail && *tail) throw UsageError("--filter " + condition + ": one condition, no further statement");
    std::vector<bool> chosen;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        auto r = static_cast<size_t>(sqlite3_column_int64(st.get(), 0));
        if (r >= chosen.size()) chosen.resize(r + 1, false);
        chosen[r] = true;
    }
    if (rc != SQLITE_DONE) throw Failure(table, "--filter: " + std::string(sqlite3_errmsg(s.db())));
    return chosen;
}

}  // namespace tabulo::cli
