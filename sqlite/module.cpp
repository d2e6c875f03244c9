// The "dbase" module's table: its arguments (file, indexes, encoding,
// decimals), the columns declared from the fields, the indexes that can
// answer constraints, and the entry points of the loadable extension and of
// programs that link it.
#include "module.h"
#include "tabulo_sqlite.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <strings.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tabulo::sql {

bool Recode::open(const std::string& from, const std::string& to) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    cd_ = cd;
    return true;
}

Recode::~Recode() {
    if (cd_) iconv_close(cd_);
}

namespace {

// The length of the UTF-8 character at s[i], 0 when the bytes there begin
// none: overlong forms, surrogates and code points past U+10FFFF are none
// (SQLite's callers, Python's among them, refuse a text holding them).
size_t utf8_at(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    auto second = static_cast<unsigned char>(s[i + 1]);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

}  // namespace

bool is_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_at(s, i);
        if (n > 0) out.append(s.substr(i, n)), i += n;
        else out += "\xEF\xBF\xBD", ++i;
    }
    return out;
}

std::optional<std::string> Recode::operator()(std::string_view text) const {
    if (!cd_) return std::string(text);
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size(), out_left = out.size();
    char* at = out.data();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        if (iconv(cd_, &in, &in_left, &at, &out_left) == static_cast<size_t>(-1)) {
            if (errno != E2BIG) return std::nullopt;
            size_t used = static_cast<size_t>(at - out.data());
            out.resize(out.size() * 2);
            at = out.data() + used;
            out_left = out.size() - used;
        }
    }
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}

// The stamp is asked of a file kept open (fstat, no walk of the path), opened
// again when the name has come to name another file (the one open has no
// name left). Without POSIX, of the path.
#ifndef _WIN32
Stamp stamp_of(Table* t) {
    struct stat st {};
    for (int tries = 0; tries < 2; ++tries) {
        if (t->watch_fd >= 0 && fstat(t->watch_fd, &st) == 0 && st.st_nlink > 0)
            return Stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, static_cast<int64_t>(st.st_size)};
        stop_watching(t);
        t->watch_fd = ::open(t->path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return Stamp{};
}

void stop_watching(Table* t) {
    if (t->watch_fd >= 0) ::close(t->watch_fd);
    t->watch_fd = -1;
}
#else
Stamp stamp_of(Table* t) {
    std::error_code ec;
    auto when = std::filesystem::last_write_time(t->path, ec);
    if (ec) return Stamp{};
    auto size = std::filesystem::file_size(t->path, ec);
    return Stamp{static_cast<int64_t>(when.time_since_epoch().count()), ec ? -1 : static_cast<int64_t>(size)};
}

void stop_watching(Table*) {}
#endif

std::string open_problem() {
    int16_t code = DBERRORNO();
    if (code == DB_ERR_NDX && std::strncmp(__err_func, "NLEFTOPEN", sizeof __err_func) == 0)
        return "an index was not closed after a change: its entries may not match the table (run tabulo reindex)";
    return DBERRORTEXT(code);
}

int fail(Table* t, int code, const std::string& message) {
    sqlite3_free(t->base.zErrMsg);
    t->base.zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return code;
}

int64_t julian(int64_t ymd) {
    int64_t y = ymd / 10000, m = ymd / 100 % 100, d = ymd % 100;
    int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

namespace {

// An argument without its quotes: 'CUST.DBF' or "CUST.DBF" or CUST.DBF.
std::string unquoted(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        char q = s.front();
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;  // a doubled quote is one
        }
        return out;
    }
    return std::string(s);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        std::string item = unquoted(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// The number DBSETVALUE() takes for a code page: the double-byte ones and
// UTF-8 matter, every other is one byte a character.
int32_t number_of(const std::string& cp) {
    if (cp.empty() || strcasecmp(cp.c_str(), "UTF-8") == 0) return 65001;
    for (int32_t n : {932, 936, 949, 950})
        if (cp.find(std::to_string(n)) != std::string::npos) return n;
    return 0;
}

const char* sql_type(const Table& t, const TABULO_COLUMN& c) {
    switch (c.kind) {
        case TABULO_KIND_TEXT: return "TEXT";
        case TABULO_KIND_INTEGER: return "INTEGER";
        case TABULO_KIND_REAL: return "REAL";
        case TABULO_KIND_DECIMAL: return t.exact_decimals ? "TEXT" : c.decimals == 0 ? "INTEGER" : "REAL";
        case TABULO_KIND_DATE:
        case TABULO_KIND_DATETIME: return "TEXT";  // ISO text, which compares in date order
        case TABULO_KIND_LOGICAL: return "BOOLEAN";
        case TABULO_KIND_BYTES: return "BLOB";
        default: return "";
    }
}

std::string sql_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The column names: the fields' names, a second field of a name already
// taken (SQL names are blind to case) numbered after it (ID_2).
std::vector<std::string> column_names(const Table& t) {
    std::vector<std::string> names;
    auto taken = [&](const std::string& n) {
        for (const std::string& m : names)
            if (strcasecmp(m.c_str(), n.c_str()) == 0) return true;
        return false;
    };
    for (int i : t.shown) {
        std::string name = t.columns[static_cast<size_t>(i)].name;
        for (int k = 2; taken(name); ++k) name = std::string(t.columns[static_cast<size_t>(i)].name) + "_" + std::to_string(k);
        names.push_back(name);
    }
    return names;
}

std::string schema(Table& t) {
    std::string sql = "CREATE TABLE x(";
    bool named_deleted = false;
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (!(t.columns[i].flags & TABULO_COLUMN_SYSTEM)) t.shown.push_back(static_cast<int>(i));
    std::vector<std::string> names = column_names(t);
    for (size_t i = 0; i < names.size(); ++i) {
        if (strcasecmp(names[i].c_str(), "deleted") == 0) named_deleted = true;
        sql += sql_name(names[i]) + " " + sql_type(t, t.columns[static_cast<size_t>(t.shown[i])]) + ", ";
    }
    t.deleted_column = static_cast<int>(t.shown.size());
    return sql + (named_deleted ? "_deleted" : "deleted") + " BOOLEAN HIDDEN)";
}

int find_column(const Table& t, std::string_view name) {
    for (size_t i = 0; i < t.shown.size(); ++i) {
        const char* field = t.columns[static_cast<size_t>(t.shown[i])].name;
        if (name.size() == strlen(field) && strncasecmp(field, name.data(), name.size()) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The index list DBSOPEN() takes: only the tags are read, the expression and
// type stand in.
std::vector<const char*> key_list(const std::vector<std::string>& tags) {
    std::vector<const char*> keys;
    for (const std::string& tag : tags) {
        keys.push_back(tag.c_str());
        keys.push_back("K");
        keys.push_back("C1");
    }
    keys.push_back(nullptr);
    return keys;
}

// Opens the indexes asked for and keeps those whose key is one field of a
// type whose key order is known.
int find_indexes(Table& t) {
    if (t.tags.empty()) return SQLITE_OK;
    std::vector<const char*> keys = key_list(t.tags);
    dBASE3* db = DBSOPEN(t.path.c_str(), keys.data(), DB_OPEN_READ);
    if (!db) return fail(&t, SQLITE_ERROR, t.path + ": the indexes cannot be opened: " + open_problem());
    for (int k = 0; k < db->key_su; ++k) {
        const NDX_HEADER& h = db->ip[k].ndx->h;
        std::string expr(h.expression, strnlen(h.expression, sizeof h.expression));
        while (!expr.empty() && expr.back() == ' ') expr.pop_back();
        KeyIndex ix;
        ix.tag = db->ip[k].name;
        ix.unique = h.is_unique != 0;
        ix.column = find_column(t, expr);
        if (ix.column < 0) continue;  // a key of several fields or an expression
        char type = t.columns[static_cast<size_t>(t.shown[static_cast<size_t>(ix.column)])].type;
        if (type == 'C' && !h.is_num_key) ix.type = 'C';
        else if ((type == 'N' || type == 'D') && h.is_num_key) ix.type = type;
        else continue;
        double per_block = h.number_of_entry > 1 ? h.number_of_entry : 2;
        ix.depth = 1 + static_cast<int>(std::log(std::max(2, t.records)) / std::log(per_block));
        t.indexes.push_back(ix);
    }
    DBCLOSE(db);
    return SQLITE_OK;
}

// txnlimit=: the MiB a transaction of the library may hold, 1 to 65536.
bool mebibytes(const std::string& text, int32_t* out) {
    int32_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 1 || n > 65536) return false;
    *out = n;
    return true;
}

int parse_options(Table& t, int argc, const char* const* argv, char** err) {
    if (argc < 4) {
        *err = sqlite3_mprintf("dbase: the table's file is needed: USING dbase('CUST.DBF')");
        return SQLITE_ERROR;
    }
    t.path = unquoted(argv[3]);
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        std::string key = unquoted(arg.substr(0, eq)), value = eq == std::string::npos ? "" : unquoted(arg.substr(eq + 1));
        if (key == "indexes") t.tags = split(value);
        else if (key == "encoding") t.code_page = value, t.encoding_named = !value.empty();  // '' names none
        else if (key == "decimals" && (value == "text" || value == "real")) t.exact_decimals = value == "text";
        else if (key == "txnlimit" && mebibytes(value, &t.txn_limit)) continue;
        else {
            *err = sqlite3_mprintf("dbase: unknown argument %s (indexes=, encoding=, decimals='text' or 'real', txnlimit=MiB from 1 to 65536)", argv[i]);
            return SQLITE_ERROR;
        }
    }
    return SQLITE_OK;
}

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    auto* t = new Table;
    t->db = db;
    t->name = argc > 2 ? argv[2] : "";
    if (int rc = parse_options(*t, argc, argv, err); rc != SQLITE_OK) return delete t, rc;
    int16_t code = 0;
    TABULO_TABLE* r = DBROPEN(t->path.c_str(), &code);
    if (!r) {
        *err = sqlite3_mprintf("dbase: %s: %s (%s)", t->path.c_str(), DBERRORTEXT(code), DBRPROBLEM());
        delete t;
        return SQLITE_ERROR;
    }
    DBRINFO(r, &t->info);
    const bool table_names = t->info.code_page_from != 0;
    t->unnamed = !t->encoding_named && !table_names;
    t->given_for_unnamed = t->encoding_named && !table_names && !t->code_page.empty();
    if (t->code_page.empty()) t->code_page = t->info.code_page;
    for (int16_t i = 0; i < t->info.columns; ++i) {
        TABULO_COLUMN c{};
        DBRCOLUMN(r, i, &c);
        t->columns.push_back(c);
    }
    DBRCLOSE(r);
    t->records = std::min(t->info.records, t->info.records_in_file);
    if (!t->code_page.empty() && strcasecmp(t->code_page.c_str(), "UTF-8") != 0) {
        if (!t->to_utf8.open(t->code_page, "UTF-8") || !t->from_utf8.open("UTF-8", t->code_page)) {
            *err = sqlite3_mprintf("dbase: %s: the code page %s is not known here", t->path.c_str(), t->code_page.c_str());
            delete t;
            return SQLITE_ERROR;
        }
    }
    t->code_page_number = number_of(t->code_page);
    std::string ascii;
    for (int b = 1; b < 128; ++b) ascii += static_cast<char>(b);
    t->ascii_kept = t->to_utf8(ascii) == ascii;
    std::string sql = schema(*t);
    int rc = sqlite3_declare_vtab(db, sql.c_str());
    if (rc != SQLITE_OK) fail(t, rc, sqlite3_errmsg(db));
    if (rc == SQLITE_OK) rc = find_indexes(*t);
    if (rc != SQLITE_OK) {
        if (t->base.zErrMsg) *err = sqlite3_mprintf("dbase: %s", t->base.zErrMsg);
        sqlite3_free(t->base.zErrMsg);
        delete t;
        return rc;
    }
    t->registry = static_cast<Registry*>(aux);
    if (t->registry) t->registry->tables.push_back(t);
    *out = &t->base;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (t->registry) std::erase(t->registry->tables, t);
    close_spares(t);
    stop_watching(t);
    if (t->writer) DBCLOSE(t->writer);  // rolls back a transaction SQLite left open
    delete t;
    return SQLITE_OK;
}

// DROP TABLE: refused while the table's transaction holds changes not yet
// committed, which the drop would throw away with the handle (a COMMIT
// after it would then succeed with nothing written).
int destroy(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (t->txn && t->changed > 0)
        return fail(t, SQLITE_LOCKED, t->path + ": the transaction has changed the table: COMMIT or ROLLBACK before DROP TABLE");
    return disconnect(vtab);
}

int rename(sqlite3_vtab*, const char*) { return SQLITE_OK; }

}  // namespace

sqlite3_module kModule = {
    /* iVersion */ 2,
    /* xCreate */ connect,
    /* xConnect */ connect,
    /* xBestIndex */ best_index,
    /* xDisconnect */ disconnect,
    /* xDestroy */ destroy,
    /* xOpen */ open_cursor,
    /* xClose */ close_cursor,
    /* xFilter */ filter,
    /* xNext */ next,
    /* xEof */ eof,
    /* xColumn */ column,
    /* xRowid */ rowid,
    /* xUpdate */ update,
    /* xBegin */ begin,
    /* xSync */ sync,
    /* xCommit */ commit,
    /* xRollback */ rollback,
    /* xFindFunction */ nullptr,
    /* xRename */ rename,
    /* xSavepoint */ savepoint,
    /* xRelease */ release,
    /* xRollbackTo */ rollback_to,
    /* xShadowName */ nullptr,
};

}  // namespace tabulo::sql

extern "C" {

namespace {

// dbase_code_page_to_record('cust'): the code page encoding= named for a
// table that names none, once a commit stored a text that is not ASCII in
// it (the code page its bytes are then in, for a program to record in the
// table); NULL while none did.
void code_page_to_record(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* registry = static_cast<tabulo::sql::Registry*>(sqlite3_user_data(ctx));
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    for (const tabulo::sql::Table* t : registry->tables) {
        if (!name || strcasecmp(t->name.c_str(), name) != 0) continue;
        if (t->non_ascii_written) return sqlite3_result_text(ctx, t->code_page.c_str(), -1, SQLITE_TRANSIENT);
        return sqlite3_result_null(ctx);
    }
    sqlite3_result_error(ctx, "dbase_code_page_to_record: no dbase table of that name", -1);
}

void free_registry(void* registry) { delete static_cast<tabulo::sql::Registry*>(registry); }

}  // namespace

int tabulo_sqlite_register(sqlite3* db) {
    auto* registry = new tabulo::sql::Registry;
    // The module owns the registry from here, freeing it even when it fails.
    int rc = sqlite3_create_module_v2(db, "dbase", &tabulo::sql::kModule, registry, free_registry);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_create_function_v2(db, "dbase_code_page_to_record", 1, SQLITE_UTF8, registry, code_page_to_record,
                                      nullptr, nullptr, nullptr);
}

// The entry point SQLite looks for in libtabulo_sqlite.so. The module calls
// the libsqlite3 it is linked with, which is the one the loading program
// runs (the sqlite3 shell and Python's sqlite3 link it), so that a program
// linking the library may call tabulo_sqlite_register() itself too.
TABULO_SQLITE_API int sqlite3_tabulosqlite_init(sqlite3* db, char**, const sqlite3_api_routines*) {
    return tabulo_sqlite_register(db);
}
}
