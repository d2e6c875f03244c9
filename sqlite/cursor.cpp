// The module's cursors: a scan in record order through the typed reader, or
// a walk of one index from its lowest key to its highest through a handle
// of the library, each record found decoded as it was read; inside a
// transaction of the module, every read goes through the writing handle,
// which alone sees the transaction's changes. And the values as SQLite
// takes them.
#include "module.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tabulo::sql {
namespace {

Cursor* cursor_of(sqlite3_vtab_cursor* c) { return reinterpret_cast<Cursor*>(c); }

int cursor_fail(Cursor* c, int code, const std::string& what) { return fail(c->table, code, c->table->path + ": " + what); }

// The reader, opened again when the module wrote since it was opened (its
// record count is the one it found at open), and with the index handle when
// another program changed the table file since: a writer denying others
// write raises no change counter that would tell the handle. Inside the
// module's transaction no other program writes, and a handle is not closed
// (its close would wait for the transaction's lock).
int fresh_reader(Cursor* c) {
    Table* t = c->table;
    bool moved = !c->through_writer && stamp_of(t) != c->stamp;
    if (c->reader && c->reader_generation == t->generation && !moved) return SQLITE_OK;
    if (moved && c->handle) DBCLOSE(c->handle), c->handle = nullptr;
    DBRCLOSE(c->reader);
    c->stamp = stamp_of(t);
    int16_t code = 0;
    c->reader = DBROPEN(t->path.c_str(), &code);
    if (!c->reader) return cursor_fail(c, SQLITE_IOERR, std::string("cannot be read: ") + DBERRORTEXT(code));
    TABULO_TABLE_INFO info{};
    DBRINFO(c->reader, &info);
    c->records = std::min(info.records, info.records_in_file);
    c->values.assign(t->columns.size(), TABULO_VALUE{});
    c->record.assign(static_cast<size_t>(info.record_length), ' ');
    c->reader_generation = t->generation;
    return SQLITE_OK;
}

int open_handle(Cursor* c) {
    if (c->handle) return SQLITE_OK;
    Table* t = c->table;
    std::vector<const char*> keys;
    for (const std::string& tag : t->tags) keys.insert(keys.end(), {tag.c_str(), "K", "C1"});
    keys.push_back(nullptr);
    c->handle = DBSOPEN(t->path.c_str(), keys.data(), DB_OPEN_READ);
    if (!c->handle) return cursor_fail(c, SQLITE_IOERR, std::string("the indexes cannot be opened: ") + open_problem());
    return SQLITE_OK;
}

// A number as the text DBREADIDX() reads: digits and a point, no exponent,
// no locale, within the 20 characters it reads; nothing for a number that
// needs more (the walk then goes without that bound).
std::optional<std::string> number_text(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr - buf > 20) return std::nullopt;
    return std::string(buf, r.ptr);
}

// A bound as the index holds its key: code-page text for C, the number for
// N, the date's YYYYMMDD for D; nothing for a value that cannot be a key
// (the walk then goes without that bound, SQLite checking every row).
struct Key {
    std::string text;  // for DBREADIDX()
    double number = 0; // N: the value; D: the julian day
};

std::optional<Key> key_of(const Table& t, const KeyIndex& ix, sqlite3_value* v) {
    int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) return std::nullopt;
    if (ix.type == 'C') {
        const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
        if (!s) return std::nullopt;
        auto cp = t.from_utf8(std::string_view(s, static_cast<size_t>(sqlite3_value_bytes(v))));
        if (!cp || cp->size() >= TABULO_KEY_MAX) return std::nullopt;
        while (!cp->empty() && cp->back() == ' ') cp->pop_back();
        return Key{*cp, 0};
    }
    if (ix.type == 'N') {
        int nt = sqlite3_value_numeric_type(v);
        if (nt != SQLITE_INTEGER && nt != SQLITE_FLOAT) return std::nullopt;
        double d = sqlite3_value_double(v);
        auto text = number_text(d);
        if (!text) return std::nullopt;
        return Key{*text, d};
    }
    if (type != SQLITE_TEXT) return std::nullopt;  // dates are ISO texts
    char ymd[9];
    if (DBDATETEXT(reinterpret_cast<const char*>(sqlite3_value_text(v)), ymd) != 0) return std::nullopt;
    int64_t n = 0;
    std::from_chars(ymd, ymd + 8, n);
    return Key{ymd, static_cast<double>(julian(n))};
}

// The row's key set against a bound: below 0, 0 or above; nothing for a
// NULL, which the index files apart from its order.
std::optional<int> compare(const Cursor* c, const KeyIndex& ix, const std::string& text, double number) {
    const TABULO_VALUE& v = c->row[c->table->shown[static_cast<size_t>(ix.column)]];
    if (v.kind == TABULO_KIND_NULL) return std::nullopt;
    if (ix.type == 'C') {
        std::string_view row(v.text, static_cast<size_t>(v.length));
        int r = row.compare(text);
        return r < 0 ? -1 : r > 0;
    }
    double x = ix.type == 'D' ? static_cast<double>(julian(v.integer)) : v.kind == TABULO_KIND_INTEGER ? static_cast<double>(v.integer) : v.real;
    return x < number ? -1 : x > number;
}

const KeyIndex& index_of(const Cursor* c) { return c->table->indexes[static_cast<size_t>((c->plan & kIndexMask) - 1)]; }

// The record in c->record, as a handle read it, decoded by the reader.
int decode(Cursor* c) {
    int16_t rc = DBRDECODE(c->reader, c->record.data(), static_cast<int32_t>(c->record.size()), c->values.data(),
                           static_cast<int16_t>(c->values.size()), nullptr);
    if (rc != 0 && rc != DB_ERR_DELETED) return cursor_fail(c, SQLITE_IOERR, "record " + std::to_string(c->rec_no) + ": " + DBERRORTEXT(rc));
    c->deleted = rc == DB_ERR_DELETED;
    c->row = c->values.data();
    return SQLITE_OK;
}

// Record rec_no by its number: through the writing handle inside a
// transaction, else through the reader.
int load(Cursor* c) {
    if (c->through_writer) {
        int16_t rc = DBREADREC(c->table->writer, c->rec_no, c->record.data());
        if (rc != 0 && rc != DB_ERR_DELETED) return cursor_fail(c, SQLITE_IOERR, "record " + std::to_string(c->rec_no) + ": " + DBERRORTEXT(rc));
        return decode(c);
    }
    int16_t rc = DBRREAD(c->reader, c->rec_no, c->values.data(), static_cast<int16_t>(c->values.size()), nullptr);
    if (rc != 0 && rc != DB_ERR_DELETED) return cursor_fail(c, SQLITE_IOERR, "record " + std::to_string(c->rec_no) + ": " + DBERRORTEXT(rc));
    c->deleted = rc == DB_ERR_DELETED;
    c->row = c->values.data();
    return SQLITE_OK;
}

// After a read through the index: the record read decoded, and the end
// marked once a key passes the highest wanted.
int settle_index(Cursor* c, int16_t rc) {
    if (rc == DB_ERR_EOF) return c->eof = true, SQLITE_OK;
    if (rc != 0) return cursor_fail(c, SQLITE_IOERR, "index " + index_of(c).tag + ": " + DBERRORTEXT(rc));
    c->rec_no = c->walk->rec_no;
    if (int r = decode(c); r != SQLITE_OK) return r;
    if (c->has_upper) {
        auto cmp = compare(c, index_of(c), c->upper, c->upper_number);
        if (cmp && (*cmp > 0 || (*cmp == 0 && c->upper_strict))) c->eof = true;
    }
    return SQLITE_OK;
}

int step_index(Cursor* c) {
    if (c->single) return c->eof = true, SQLITE_OK;
    return settle_index(c, DBREADNEXT(c->walk, c->record.data()));
}

// A scan takes its records a batch at a time from the reader, which reads
// them from the file a stretch at a time.
int fill_batch(Cursor* c) {
    const size_t per = c->values.size();
    const int32_t room = static_cast<int32_t>(std::clamp<size_t>(8192 / std::max<size_t>(per, 1), 16, 256));
    int32_t want = std::min(room, c->records - c->rec_no + 1);
    c->batch.resize(static_cast<size_t>(room) * per);
    c->batch_flags.resize(static_cast<size_t>(room));
    int32_t got = DBRREADMANY(c->reader, c->rec_no, want, c->batch.data(), static_cast<int16_t>(per), c->batch_flags.data());
    if (got < 0) return cursor_fail(c, SQLITE_IOERR, "record " + std::to_string(c->rec_no) + ": " + DBERRORTEXT(static_cast<int16_t>(got)));
    c->batch_first = c->rec_no, c->batch_count = got;
    return SQLITE_OK;
}

int step_scan(Cursor* c) {
    for (;;) {
        if (++c->rec_no > c->records) return c->eof = true, SQLITE_OK;
        if (c->through_writer) {
            if (int rc = load(c); rc != SQLITE_OK) return rc;
            if (c->want_deleted < 0 || c->want_deleted == (c->deleted ? 1 : 0)) return SQLITE_OK;
            continue;
        }
        if (c->rec_no < c->batch_first || c->rec_no >= c->batch_first + c->batch_count) {
            if (int rc = fill_batch(c); rc != SQLITE_OK) return rc;
            if (c->batch_count == 0) return c->eof = true, SQLITE_OK;  // the file ends before its count
        }
        auto at = static_cast<size_t>(c->rec_no - c->batch_first);
        c->row = c->batch.data() + at * c->values.size();
        c->deleted = c->batch_flags[at] == '*';
        if (c->want_deleted < 0 || c->want_deleted == (c->deleted ? 1 : 0)) return SQLITE_OK;
    }
}

// rowid = N: record N alone, when it is one the table holds and its mark
// is the one wanted.
int read_one(Cursor* c, sqlite3_value* v) {
    c->eof = true;
    if (!v) return SQLITE_OK;
    int nt = sqlite3_value_numeric_type(v);
    double d = sqlite3_value_double(v);
    if ((nt != SQLITE_INTEGER && nt != SQLITE_FLOAT) || d < 1 || d > c->records || d != static_cast<int32_t>(d)) return SQLITE_OK;
    c->rec_no = static_cast<int32_t>(d);
    if (int rc = load(c); rc != SQLITE_OK) return rc;
    c->eof = !(c->want_deleted < 0 || c->want_deleted == (c->deleted ? 1 : 0));
    return SQLITE_OK;
}

// Inside a transaction the walk is made whole at once, its record numbers
// kept: the writing handle has one place in its indexes, which the
// statement's writes and other cursors move. The records are then read by
// number.
int gather(Cursor* c) {
    c->found.clear();
    while (!c->eof) {
        c->found.push_back(c->rec_no);
        if (int rc = step_index(c); rc != SQLITE_OK) return rc;
    }
    c->found_at = 0;
    c->eof = c->found.empty();
    if (c->eof) return SQLITE_OK;
    c->rec_no = c->found[0];
    return load(c);
}

int next_found(Cursor* c) {
    if (++c->found_at >= c->found.size()) return c->eof = true, SQLITE_OK;
    c->rec_no = c->found[c->found_at];
    return load(c);
}

int start_index(Cursor* c, int argc, sqlite3_value** argv) {
    if (!c->through_writer)
        if (int rc = open_handle(c); rc != SQLITE_OK) return rc;
    c->walk = c->through_writer ? c->table->writer : c->handle;
    const KeyIndex& ix = index_of(c);
    c->single = (c->plan & kEq) && ix.unique;
    std::optional<Key> low;
    int at = 0;
    bool strict = c->plan & kLowerStrict;
    if ((c->plan & (kEq | kLower)) && at < argc) low = key_of(*c->table, ix, argv[at++]);
    if ((c->plan & kEq) && low) c->has_upper = true, c->upper = low->text, c->upper_number = low->number;
    if ((c->plan & kUpper) && at < argc)
        if (auto up = key_of(*c->table, ix, argv[at++]))
            c->has_upper = true, c->upper = up->text, c->upper_number = up->number, c->upper_strict = c->plan & kUpperStrict;
    int16_t rc;
    if (low) {
        char key[TABULO_KEY_MAX] = {};
        std::memcpy(key, low->text.data(), low->text.size());
        rc = DBREADIDX(c->walk, ix.tag.c_str(), key, c->record.data());
        if (rc == DB_ERR_NOMATCH) rc = 0;
        if (rc == DB_ERR_DELETED) rc = DBREADNEXT(c->walk, c->record.data());
    } else {
        rc = DBREADFIRST(c->walk, ix.tag.c_str(), c->record.data());
    }
    if (int r = settle_index(c, rc); r != SQLITE_OK || c->eof) return r;
    // A strict lowest bound: the keys equal to it are passed over.
    while (low && strict && !c->eof) {
        auto cmp = compare(c, ix, low->text, low->number);
        if (cmp && *cmp > 0) break;
        if (int r = settle_index(c, DBREADNEXT(c->walk, c->record.data())); r != SQLITE_OK) return r;
    }
    return c->through_writer ? gather(c) : SQLITE_OK;
}

}  // namespace

int open_cursor(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto* c = new Cursor;
    Table* t = c->table = reinterpret_cast<Table*>(vtab);
    // The reader and handle of a cursor closed before: whether the table
    // changed since is asked by the plans that need to know (filter()).
    if (!t->spares.empty()) {
        Table::Spare s = t->spares.back();
        t->spares.pop_back();
        c->stamp = s.stamp;
        c->reader = s.reader, c->reader_generation = s.generation, c->handle = s.handle;
        if (c->reader) {
            TABULO_TABLE_INFO info{};
            DBRINFO(c->reader, &info);
            c->records = std::min(info.records, info.records_in_file);
            c->values.assign(t->columns.size(), TABULO_VALUE{});
            c->record.assign(static_cast<size_t>(info.record_length), ' ');
        }
    }
    *out = &c->base;
    return SQLITE_OK;
}

void close_spares(Table* t) {
    for (const Table::Spare& s : t->spares) {
        DBRCLOSE(s.reader);
        if (s.handle) DBCLOSE(s.handle);
    }
    t->spares.clear();
}

int close_cursor(sqlite3_vtab_cursor* cur) {
    Cursor* c = cursor_of(cur);
    Table* t = c->table;
    // While the module's transaction holds the table's step lock, a read
    // handle is kept whatever the number of spares: its close takes a step.
    if (t->spares.size() < 4 || (c->handle && t->txn)) t->spares.push_back(Table::Spare{c->reader, c->reader_generation, c->handle, c->stamp});
    else DBRCLOSE(c->reader), c->handle ? DBCLOSE(c->handle) : void();
    delete c;
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* cur, int plan, const char*, int argc, sqlite3_value** argv) {
    Cursor* c = cursor_of(cur);
    c->plan = plan;
    c->eof = false;
    c->rec_no = 0;
    c->batch_first = c->batch_count = 0;  // a batch of an earlier run may be out of date
    c->has_upper = c->upper_strict = false;
    c->through_writer = c->table->txn;
    if (int rc = fresh_reader(c); rc != SQLITE_OK) return rc;
    if (c->through_writer) c->records = DBRECCOUNT(c->table->writer);
    c->want_deleted = 0;
    if (plan & kDeletedAny) c->want_deleted = -1;
    if ((plan & kDeletedEq) && argc > 0) {
        sqlite3_value* v = argv[argc - 1];
        int nt = sqlite3_value_numeric_type(v);
        double d = sqlite3_value_double(v);
        c->want_deleted = nt == SQLITE_NULL ? 2 : (nt == SQLITE_INTEGER || nt == SQLITE_FLOAT) && (d == 0 || d == 1) ? static_cast<int>(d) : 2;
        if (c->want_deleted == 2) return c->eof = true, SQLITE_OK;  // no record's mark is that value
    }
    if (plan & kIndexMask) return start_index(c, argc, argv);
    if (plan & kRowid) return read_one(c, argc > 0 ? argv[0] : nullptr);
    return step_scan(c);
}

int next(sqlite3_vtab_cursor* cur) {
    Cursor* c = cursor_of(cur);
    if ((c->plan & kIndexMask) && c->through_writer) return next_found(c);
    if (c->plan & kIndexMask) return step_index(c);
    if (c->plan & kRowid) return c->eof = true, SQLITE_OK;
    return step_scan(c);
}

int eof(sqlite3_vtab_cursor* cur) { return cursor_of(cur)->eof; }

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
    *out = cursor_of(cur)->rec_no;
    return SQLITE_OK;
}

namespace {

// A text result, copied by SQLite. A short text goes with its terminating
// zero (length -1): SQLite then knows it terminated and does not grow its
// copy again when the program asks for it with sqlite3_column_text(). A
// text holding a zero byte goes by its length, whole.
void text_result(sqlite3_context* ctx, const char* text, int length) {
    char buf[256];
    if (length < static_cast<int>(sizeof buf) && !std::memchr(text, 0, static_cast<size_t>(length))) {
        std::memcpy(buf, text, static_cast<size_t>(length));
        buf[length] = '\0';
        return sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    }
    sqlite3_result_text(ctx, text, length, SQLITE_TRANSIENT);
}

// A stored text that needs no conversion when it is short ASCII without a
// zero byte (the common case), checked eight bytes at a time and given with
// its terminating zero; false for any other, which takes the long way.
bool ascii_result(sqlite3_context* ctx, const char* text, int length) {
    constexpr uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
    char buf[256];
    if (length >= static_cast<int>(sizeof buf)) return false;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        if ((w & kHigh) || ((w - kOnes) & ~w & kHigh)) return false;  // a byte above 127, or a zero byte
        std::memcpy(buf + i, &w, 8);
    }
    for (; i < length; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == 0 || b > 127) return false;
        buf[i] = static_cast<char>(b);
    }
    buf[length] = '\0';
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    return true;
}

// Digits of v, width of them, onto at (a date's parts: no printf per row).
char* digits(char* at, int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
    return at + width;
}

// The ISO text, given terminated (as text_result() tells why).
[[gnu::noinline]] void date_text(sqlite3_context* ctx, const TABULO_VALUE& v) {
    char buf[80];
    int64_t y = v.integer / 10000, m = v.integer / 100 % 100, d = v.integer % 100;
    if (v.kind == TABULO_KIND_DATE && v.integer >= 0 && y <= 9999) {
        char* at = digits(buf, y, 4);
        *at++ = '-';
        at = digits(at, m, 2);
        *at++ = '-';
        *digits(at, d, 2) = '\0';
    } else if (v.kind == TABULO_KIND_DATE) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), int(m), int(d));
    } else {
        int ms = v.millis;
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", int(y), int(m), int(d), ms / 3600000,
                              ms / 60000 % 60, ms / 1000 % 60);
        if (ms % 1000 && n > 0 && n < 64) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03d", ms % 1000);
    }
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// An exact decimal: its text when asked for, an integer when it has no
// decimals and fits, else the nearest double.
void decimal(sqlite3_context* ctx, const Table& t, const TABULO_COLUMN& c, const TABULO_VALUE& v) {
    if (t.exact_decimals) return text_result(ctx, v.text, v.length);
    if (c.decimals > 0) return sqlite3_result_double(ctx, v.real);
    int64_t n = 0;
    auto r = std::from_chars(v.text, v.text + v.length, n);
    if (r.ec == std::errc() && r.ptr == v.text + v.length) return sqlite3_result_int64(ctx, n);
    sqlite3_result_double(ctx, v.real);
}

}  // namespace

namespace {

// A text that is not short ASCII: valid UTF-8 as stored, else converted
// from the code page, else its bytes that are no UTF-8 replaced.
[[gnu::noinline]] void converted_text(sqlite3_context* ctx, const Table& t, const TABULO_VALUE& v) {
    std::string_view stored(v.text, static_cast<size_t>(v.length));
    if (t.to_utf8.identity() && is_utf8(stored)) return text_result(ctx, v.text, v.length);
    auto text = t.to_utf8(stored);
    if (!text || t.to_utf8.identity()) text = valid_utf8(stored);
    text_result(ctx, text->data(), static_cast<int>(text->size()));
}

}  // namespace

int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
    Cursor* c = cursor_of(cur);
    const Table& t = *c->table;
    if (i == t.deleted_column) return sqlite3_result_int(ctx, c->deleted), SQLITE_OK;
    // An UPDATE that does not set the column: the field is left as stored
    // (a memo is not written again). Only a statement that writes asks,
    // and SQLite begins its transaction (xBegin) before it reads.
    if (t.begun && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    const int field = t.shown[static_cast<size_t>(i)];
    const TABULO_VALUE& v = c->row[field];
    switch (v.kind) {
        case TABULO_KIND_TEXT: {
            if (v.length == 0) {  // a blank field: NULL, as the SQL export has it
                sqlite3_result_null(ctx);
                break;
            }
            if (!t.ascii_kept || !ascii_result(ctx, v.text, v.length)) converted_text(ctx, t, v);
            break;
        }
        case TABULO_KIND_INTEGER: sqlite3_result_int64(ctx, v.integer); break;
        case TABULO_KIND_REAL: sqlite3_result_double(ctx, v.real); break;
        case TABULO_KIND_DECIMAL: decimal(ctx, t, t.columns[static_cast<size_t>(field)], v); break;
        case TABULO_KIND_DATE:
        case TABULO_KIND_DATETIME: date_text(ctx, v); break;
        case TABULO_KIND_LOGICAL: sqlite3_result_int(ctx, v.integer != 0); break;
        case TABULO_KIND_BYTES: sqlite3_result_blob(ctx, v.text, v.length, SQLITE_TRANSIENT); break;
        default: sqlite3_result_null(ctx);
    }
    return SQLITE_OK;
}

}  // namespace tabulo::sql
