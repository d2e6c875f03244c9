// SQLite: the table t(name, amount, born, active) in one database file per
// table, every workload in one transaction, synchronous=OFF (no library in
// the comparison syncs to the disk).
#include <sqlite3.h>
#include <unistd.h>

#include "sides.h"
#include "sqlite_db.h"

namespace bench {

namespace {

constexpr const char* kColumns = "SELECT name, amount, born, active FROM t ";

// Owns one prepared statement. Declare it after the SqliteDb it uses: locals are destroyed in
// reverse order, so on an early return the statement is finalized before its connection closes.
// Finalizing null does nothing, which lets a workload finalize by hand and then set s to null.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
    bool prepare(SqliteDb& d, const std::string& sql) {
        s = d.prepare(sql.c_str());
        return s != nullptr;
    }
};

// Starts from a deleted file. With indexed set, the index exists before the first insert, so every
// row pays for its upkeep.
bool append(const Ctx& c, const std::string& file, bool indexed) {
    SqliteDb d;
    ::unlink(file.c_str());
    if (!d.open(file) || !d.exec("BEGIN") || !d.exec(kSqliteCreate)) return false;
    if (indexed && !d.exec(kSqliteIndex)) return false;
    Stmt ins;
    if (!ins.prepare(d, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)")) return false;
    for (int32_t i = 0; i < c.n; ++i) {
        const Rec& r = c.data->recs[static_cast<size_t>(i)];
        // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because the
        // records outlive the step. The date and the flag are bound by length, 8 bytes and 1.
        sqlite3_bind_text(ins.s, 1, r.name, -1, SQLITE_STATIC);
        sqlite3_bind_double(ins.s, 2, r.amount);
        sqlite3_bind_text(ins.s, 3, r.born, 8, SQLITE_STATIC);
        sqlite3_bind_text(ins.s, 4, r.active, 1, SQLITE_STATIC);
        if (sqlite3_step(ins.s) != SQLITE_DONE) return fail("insert %d: %s", i, sqlite3_errmsg(d.db));
        sqlite3_reset(ins.s);
    }
    // Must come before close(): sqlite3_close answers SQLITE_BUSY while a statement is still open,
    // and the destructor of ins would run only after it.
    sqlite3_finalize(ins.s);
    ins.s = nullptr;
    return d.exec("COMMIT") && d.close();
}

bool w1(const Ctx& c) { return append(c, c.a() + ".db", false); }
bool w3(const Ctx& c) { return append(c, c.b() + ".db", true); }

bool w2(const Ctx& c) {
    SqliteDb d;
    Stmt q;
    if (!d.open(c.a() + ".db") || !d.exec("BEGIN") || !q.prepare(d, std::string(kColumns) + "WHERE rowid = ?1"))
        return false;
    // Rowids of a freshly filled table count from 1, so row 1 is checked against recs[0] and row n
    // against recs[n - 1].
    for (int32_t i = 1; i <= c.n; ++i) {
        sqlite3_bind_int64(q.s, 1, i);
        if (sqlite3_step(q.s) != SQLITE_ROW || !sqlite_row(q.s, c.data->recs[static_cast<size_t>(i - 1)].name))
            return fail("row %d", i);
        sqlite3_reset(q.s);
    }
    sqlite3_finalize(q.s);
    q.s = nullptr;
    return d.exec("COMMIT") && d.close();
}

bool w4(const Ctx& c) {
    SqliteDb d;
    Stmt q;
    if (!d.open(c.b() + ".db") || !d.exec("BEGIN") || !q.prepare(d, std::string(kColumns) + "WHERE name = ?1"))
        return false;
    for (int32_t rec_no : c.data->lookups) {
        const char* name = c.data->recs[static_cast<size_t>(rec_no - 1)].name;
        sqlite3_bind_text(q.s, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(q.s) != SQLITE_ROW || !sqlite_row(q.s, name)) return fail("lookup %s", name);
        sqlite3_reset(q.s);
    }
    sqlite3_finalize(q.s);
    q.s = nullptr;
    return d.exec("COMMIT") && d.close();
}

bool w5(const Ctx& c) {
    SqliteDb d;
    Stmt q;
    // INDEXED BY makes prepare fail if ix_name cannot be used, so the walk cannot turn into a
    // table scan with a sort.
    if (!d.open(c.b() + ".db") || !d.exec("BEGIN") ||
        !q.prepare(d, std::string(kColumns) + "INDEXED BY ix_name ORDER BY name"))
        return false;
    int32_t rows = 0;
    for (int rc; (rc = sqlite3_step(q.s)) == SQLITE_ROW; ++rows) {
        if (!sqlite_row(q.s, nullptr)) return fail("row %d", rows);
    }
    sqlite3_finalize(q.s);
    q.s = nullptr;
    // Any result but SQLITE_ROW ends the loop, so the count is what tells a walk cut short from a
    // full one.
    if (rows != c.n) return fail("walked %d rows of %d", rows, c.n);
    return d.exec("COMMIT") && d.close();
}

// Needs the table w1 left, still without ix_name: CREATE INDEX fails when the name exists.
bool w6(const Ctx& c) {
    SqliteDb d;
    return d.open(c.a() + ".db") && d.exec("BEGIN") && d.exec(kSqliteIndex) && d.exec("COMMIT") && d.close();
}

}  // namespace

const Side kSqlite = {"SQLite", {w1, w2, w3, w4, w5, w6}};

const char* sqlite_version() { return sqlite3_libversion(); }

}  // namespace bench
