// The dbase SQLite module against the library and against SQLite on its own
// table: indexed equality lookups (the module, DBREADIDX(), SQLite with the
// same index) and full scans (the module, `tabulo export` to /dev/null,
// SQLite), over a table of N records made first.
//   sql_bench DIR [N] [TOOL]   (N 1,000,000; TOOL the tabulo to time)
#include <sqlite3.h>
#include <tabulo/tabulo.h>
#include <tabulo_sqlite.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Seconds elapsed since t, with fractions. The steady clock never goes backwards, so a change of
// the system time cannot distort a measurement.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Ends the process with status 1, so callers go on after a check without handling the failure case
// themselves.
void die(const char* what) {
    std::fprintf(stderr, "sql_bench: %s\n", what);
    std::exit(1);
}

// Zero padding makes text order equal numeric order: 42 gives C0000042. Up to 9999999 the result
// is 8 characters, the width of the CUSTNO field and its key.
std::string custno(int64_t i) {
    char b[32];
    std::snprintf(b, sizeof b, "C%07lld", static_cast<long long>(i));
    return b;
}

// The splitmix64 finaliser: it scatters consecutive numbers over 64 bits and keeps no state, so a
// given x yields the same result in every run.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One record as text, the common source for both tables; born is YYYYMMDD.
struct Row {
    std::string no, name, city, amount, born;
};

// Depends on i alone, so make_table and make_sqlite store the same data without sharing a list.
// The divisors 60 and 720 peel year, month and day off r one after the other, and days stop at 28
// so that every month has them. With r = 1000: NAME1000, WIEN, amount 10.00, and 1940+40, 1+4,
// 1+1, which is 19800502.
Row row(int64_t i) {
    static const char* const cities[] = {"BERLIN", "BONN", "MADRID", "OSLO", "PARIS", "ROMA", "WIEN", "ZURICH"};
    uint64_t r = mix(static_cast<uint64_t>(i));
    char amount[16], born[16];
    std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(r % 10000000) / 100);
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1940 + int(r % 60), 1 + int(r / 60 % 12), 1 + int(r / 720 % 28));
    return Row{custno(i), "NAME" + std::to_string(r % 100000), cities[r / 7 % 8], amount, born};
}

// Makes the table empty, then reopens it exclusively and writes all n records as one batch, in
// ascending key order.
void make_table(const std::string& dir, int64_t n) {
    std::string path = dir + "/CUST";
    const char* fields[] = {"CUSTNO", "C8", "NAME", "C20", "CITY", "C12", "AMOUNT", "N10.2", "BORN", "D", nullptr};
    // A triple of tag, key expression and key type; the U makes the index unique, so a lookup can
    // match one record at most.
    const char* keys[] = {"CUSTNO", "CUSTNO", "C8U", nullptr};
    dBASE3* db = DBCREAT(path.c_str(), fields, keys);
    if (!db) die("the table cannot be made");
    DBCLOSE(db);
    db = DBSOPEN(path.c_str(), keys, DB_OPEN_EXCLUSIVE);
    if (!db || DBBATCH(db, 1) != 0) die("the table cannot be opened");
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int64_t i = 1; i <= n; ++i) {
        Row r = row(i);
        std::memset(rec.data(), ' ', rec.size());
        DBSETDATA(db, rec.data(), "CUSTNO", r.no.c_str());
        DBSETDATA(db, rec.data(), "NAME", r.name.c_str());
        DBSETDATA(db, rec.data(), "CITY", r.city.c_str());
        DBSETDATA(db, rec.data(), "AMOUNT", r.amount.c_str());
        DBSETDATA(db, rec.data(), "BORN", r.born.c_str());
        if (DBWRITE(db, rec.data()) != 0) die("a record is refused");
    }
    // Ending the batch can fail too, so its result is checked before the table is closed.
    if (DBBATCH(db, 0) != 0) die("the batch cannot be written");
    DBCLOSE(db);
}

void make_sqlite(const std::string& file, int64_t n) {
    // A file left by an earlier run would make CREATE TABLE fail on the existing name.
    std::remove(file.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // The BEGIN stays open until the COMMIT after the loop: one transaction for all rows instead
    // of one for each insert.
    sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE cust(custno TEXT, name TEXT, city TEXT, amount REAL, born TEXT);"
                     "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cust VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
    for (int64_t i = 1; i <= n; ++i) {
        Row r = row(i);
        // Puts the dashes in: 19800502 becomes 1980-05-02.
        std::string born = r.born.substr(0, 4) + "-" + r.born.substr(4, 2) + "-" + r.born.substr(6, 2);
        const std::string* v[] = {&r.no, &r.name, &r.city, &r.amount, &born};
        // Parameters count from 1. The amount is bound as text too, and the REAL affinity of its
        // column turns it into a float on insertion.
        for (int k = 0; k < 5; ++k) sqlite3_bind_text(st, k + 1, v[k]->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Built after the rows are in, the index is made in one pass instead of being updated at each
    // insert.
    sqlite3_exec(db, "COMMIT; CREATE UNIQUE INDEX custno ON cust(custno)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Every column of every row the statement gives, each taken as its type,
// as a program would take them.
int64_t drain(sqlite3_stmt* st, size_t* bytes) {
    int64_t rows = 0;
    // Any code but SQLITE_ROW ends the loop, an error as well as the end of the rows, so callers
    // compare the returned count with the one they expect.
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            switch (sqlite3_column_type(st, i)) {
                // Adding something from each value to the byte count gives every fetched column a
                // use.
                case SQLITE_INTEGER: *bytes += static_cast<size_t>(sqlite3_column_int64(st, i)) & 1; break;
                case SQLITE_FLOAT: *bytes += sqlite3_column_double(st, i) > 0; break;
                case SQLITE_NULL: break;
                default:
                    // Fetched before its length, so that the byte count is that of the UTF-8 text.
                    sqlite3_column_text(st, i);
                    *bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
            }
        }
    }
    return rows;
}

// Picks count record numbers from 1 to n, repeats possible; n must be at least 1 for the modulo.
// The sequence is fixed, so equal arguments give equal keys.
std::vector<std::string> lookup_keys(int64_t n, int count) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(custno(1 + static_cast<int64_t>(mix(0x5eed + i) % static_cast<uint64_t>(n))));
    return keys;
}

// Times the lookups only: the statement is prepared before the clock starts and finalised after it
// is read, then reused for each key.
double sql_lookups(sqlite3* db, const std::vector<std::string>& keys, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    size_t bytes = 0;
    auto t = Clock::now();
    for (const std::string& k : keys) {
        // SQLITE_STATIC spares a copy: the string in keys outlives its use by the statement.
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_STATIC);
        if (drain(st, &bytes) != 1) die("a lookup found no row");
        // A statement that has been stepped must be reset before it takes a new binding.
        sqlite3_reset(st);
    }
    double s = since(t);
    sqlite3_finalize(st);
    return s;
}

// The counterpart of sql_lookups without SQL. Opening and closing the table stay outside the
// measured time; copying each key into the buffer counts.
double library_lookups(const std::string& dir, const std::vector<std::string>& keys) {
    const char* tags[] = {"CUSTNO", "K", "C1", nullptr};
    dBASE3* db = DBSOPEN((dir + "/CUST").c_str(), tags, DB_OPEN_READ);
    if (!db) die("the table cannot be opened");
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    char key[TABULO_KEY_MAX];
    auto t = Clock::now();
    for (const std::string& k : keys) {
        std::snprintf(key, sizeof key, "%s", k.c_str());
        if (DBREADIDX(db, "CUSTNO", key, rec.data()) != 0) die("DBREADIDX found no record");
    }
    double s = since(t);
    DBCLOSE(db);
    return s;
}

// Times one full read. The row count must equal expect, so a scan cut short cannot pass as a fast
// one.
double scan(sqlite3* db, const char* sql, int64_t expect) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    size_t bytes = 0;
    auto t = Clock::now();
    if (drain(st, &bytes) != expect) die("a scan missed rows");
    double s = since(t);
    sqlite3_finalize(st);
    return s;
}

// Takes the minimum, since disturbance from other work only adds time; the first run may also be
// slowed by cold caches.
double best_of(int runs, const std::function<double()>& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: sql_bench DIR [N] [TOOL]");
    std::string dir = argv[1];
    int64_t n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    std::string tool = argc > 3 ? argv[3] : "";
    auto t = Clock::now();
    make_table(dir, n);
    std::printf("made %lld records in %.2f s\n", static_cast<long long>(n), since(t));
    make_sqlite(dir + "/cust.db", n);

    sqlite3* mod = nullptr;
    // One thread: the connections need no mutex of their own.
    sqlite3_open_v2(":memory:", &mod, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The module must be registered on this connection before CREATE VIRTUAL TABLE can name dbase.
    tabulo_sqlite_register(mod);
    std::string create = "CREATE VIRTUAL TABLE cust USING dbase('" + dir + "/CUST.DBF', indexes='CUSTNO')";
    if (sqlite3_exec(mod, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(mod));
    sqlite3* own = nullptr;
    sqlite3_open_v2((dir + "/cust.db").c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);

    const int kLookups = 100000;
    std::vector<std::string> keys = lookup_keys(n, kLookups);
    // Both connections call their table cust, so the same SQL text serves for each.
    const char* q = "SELECT * FROM cust WHERE custno = ?";
    double lib = best_of(3, [&] { return library_lookups(dir, keys); });
    double module = best_of(3, [&] { return sql_lookups(mod, keys, q); });
    double sqlite = best_of(3, [&] { return sql_lookups(own, keys, q); });
    std::printf("\n%d indexed equality lookups (best of 3)\n", kLookups);
    // Seconds over the number of lookups, times 1e6: 0.5 s for 100000 lookups prints as 5.00 us
    // each.
    std::printf("  DBREADIDX          %8.3f s  %6.2f us each\n", lib, lib / kLookups * 1e6);
    std::printf("  module             %8.3f s  %6.2f us each  module/DBREADIDX %.2f (target <= 2)\n", module,
                module / kLookups * 1e6, module / lib);
    std::printf("  SQLite own table   %8.3f s  %6.2f us each  module/SQLite %.2f\n", sqlite, sqlite / kLookups * 1e6,
                module / sqlite);

    double mscan = best_of(3, [&] { return scan(mod, "SELECT * FROM cust", n); });
    double sscan = best_of(3, [&] { return scan(own, "SELECT * FROM cust", n); });
    std::printf("\nfull scan of %lld rows, every column (best of 3)\n", static_cast<long long>(n));
    std::printf("  module             %8.3f s\n", mscan);
    std::printf("  SQLite own table   %8.3f s  module/SQLite %.2f\n", sscan, mscan / sscan);
    if (!tool.empty()) {
        // The output is discarded, but the time measured includes starting the shell and the tool.
        std::string cmd = tool + " export -q " + dir + "/CUST.DBF > /dev/null";
        double ex = best_of(3, [&] {
            auto s = Clock::now();
            if (std::system(cmd.c_str()) != 0) die("tabulo export failed");
            return since(s);
        });
        std::printf("  tabulo export      %8.3f s  module/export %.2f (target <= 1.5)\n", ex, mscan / ex);
    }
    sqlite3_close(mod);
    sqlite3_close(own);
    return 0;
}
