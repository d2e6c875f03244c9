// compare_two: W1-W5 with several processes on one table at once, TABULO's
// shared mode beside SQLite. Each process takes its share of the work: W1
// and W3 append their part of the N records (each DBWRITE one step, each
// INSERT its own transaction), W2 reads its part by number, W4 makes its
// part of the lookups, W5 walks its part of the index (the first from the
// first key, the next from the key where the one before stops). The time is
// the wall clock from the start signal until the last process ends.
//
//   compare_two [--n 1000000] [--lookups 100000] [--procs 1,2] [--dir DIR]
//
// SQLite runs in WAL mode with synchronous=OFF and a busy handler that
// pauses as TABULO's step lock does after its first yields (from 20 us,
// doubling to 2 ms, up to about 10 s), in place of SQLite's own, which
// sleeps a millisecond or more at each meeting.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "sqlite_db.h"
#include "tabulo/tabulo.h"

namespace bench {
namespace {

const char* const kFields[] = {"NAME", "C20", "AMOUNT", "N10.2", "BORN", "D", "ACTIVE", "L", nullptr};
const char* const kNameIndex[] = {"NAME", "NAME", "C20", nullptr};
const char* const kNoIndex[] = {nullptr};

// Process p of procs takes [first, end) of count items.
struct Part {
    int p, procs;
    int32_t first(int32_t count) const { return static_cast<int32_t>(static_cast<int64_t>(count) * p / procs); }
    int32_t end(int32_t count) const { return static_cast<int32_t>(static_cast<int64_t>(count) * (p + 1) / procs); }
};

struct Shared {
    const Data* data;
    std::string dir;
    int32_t n;
    std::vector<std::string> sorted;  // every NAME in index order, for W5's starting keys
};

// ---- TABULO, shared mode. --------------------------------------------------

bool t_make(const std::string& table, const char* const* keys) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, keys);
    if (!db) return fail("DBCREAT %s: %d", table.c_str(), DBERRORNO());
    DBCLOSE(db);
    return true;
}

dBASE3* t_open(const std::string& table, const char* const* keys) {
    dBASE3* db = DBSOPEN(table.c_str(), keys, DB_OPEN_SHARED);
    if (db) DBSETTIMEOUT(db, 60000);
    return db;
}

bool t_fields(dBASE3* db, const char* rec, char* name) {
    char text[64];
    static const char* const kNames[] = {"AMOUNT", "BORN", "ACTIVE"};
    if (DBGETDATA(db, rec, "NAME", name) != 0) return false;
    for (const char* f : kNames)
        if (DBGETDATA(db, rec, f, text) != 0) return false;
    return true;
}

bool t_append(const Shared& s, const Part& part, const std::string& table, const char* const* keys) {
    dBASE3* db = t_open(table, keys);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength];
    bool ok = true;
    for (int32_t i = part.first(s.n); ok && i < part.end(s.n); ++i) {
        std::memcpy(rec, s.data->recs[static_cast<size_t>(i)].image, sizeof rec);
        if (int16_t rc = DBWRITE(db, rec); rc != 0) ok = fail("DBWRITE %d: %d", i, rc);
    }
    DBCLOSE(db);
    return ok;
}

bool t_w1(const Shared& s, const Part& part) { return t_append(s, part, s.dir + "a", kNoIndex); }
bool t_w3(const Shared& s, const Part& part) { return t_append(s, part, s.dir + "b", kNameIndex); }

bool t_w2(const Shared& s, const Part& part) {
    dBASE3* db = t_open(s.dir + "a", kNoIndex);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength], name[64];
    bool ok = true;
    for (int32_t i = part.first(s.n) + 1; ok && i <= part.end(s.n); ++i)
        if (DBREADREC(db, i, rec) != 0 || !t_fields(db, rec, name)) ok = fail("record %d", i);
    DBCLOSE(db);
    return ok;
}

bool t_w4(const Shared& s, const Part& part) {
    dBASE3* db = t_open(s.dir + "b", kNameIndex);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength], key[64], name[64];
    const auto& lookups = s.data->lookups;
    const int32_t count = static_cast<int32_t>(lookups.size());
    bool ok = true;
    for (int32_t k = part.first(count); ok && k < part.end(count); ++k) {
        const char* want = s.data->recs[static_cast<size_t>(lookups[static_cast<size_t>(k)] - 1)].name;
        std::strcpy(key, want);
        if (DBREADIDX(db, "NAME", key, rec) != 0 || !t_fields(db, rec, name) || !same_name(name, want))
            ok = fail("lookup %s", want);
    }
    DBCLOSE(db);
    return ok;
}

bool t_w5(const Shared& s, const Part& part) {
    dBASE3* db = t_open(s.dir + "b", kNameIndex);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength], key[64], name[64], prior[64] = "";
    const int32_t first = part.first(s.n), rows = part.end(s.n) - first;
    int16_t rc = 0;
    if (first == 0) {
        rc = DBREADFIRST(db, "NAME", rec);
    } else {
        std::strcpy(key, s.sorted[static_cast<size_t>(first)].c_str());
        rc = DBREADIDX(db, "NAME", key, rec);
    }
    int32_t got = 0;
    for (; rc == 0 && got < rows; ++got) {
        if (!t_fields(db, rec, name) || std::strcmp(prior, name) > 0) break;
        std::strcpy(prior, name);
        if (got + 1 < rows) rc = DBREADNEXT(db, rec);
    }
    DBCLOSE(db);
    return got == rows ? true : fail("walked %d of %d rows (%d)", got, rows, rc);
}

// ---- SQLite, WAL. ----------------------------------------------------------

// Pauses as the step lock does: 20 us, doubling to 2 ms; gives up after
// about 10 s of waiting.
int busy_wait(void*, int tries) {
    if (tries > 5000) return 0;
    const long pause_us = std::min(20L << std::min(tries, 7), 2000L);
    struct timespec ts = {0, pause_us * 1000};
    nanosleep(&ts, nullptr);
    return 1;
}

bool s_make(const std::string& file, bool indexed) {
    ::unlink(file.c_str());
    ::unlink((file + "-wal").c_str());
    ::unlink((file + "-shm").c_str());
    SqliteDb q;
    return q.open(file, busy_wait) && q.exec("PRAGMA journal_mode=WAL") &&
           q.exec(kSqliteCreate) &&
           (!indexed || q.exec(kSqliteIndex));
}

// The statement sql on file, opened in a connection of its own, given to
// use and finalized after it; false when any of it fails.
template <class Use>
bool s_with(const std::string& file, const char* sql, Use use) {
    SqliteDb q;
    if (!q.open(file, busy_wait)) return false;
    sqlite3_stmt* st = q.prepare(sql);
    if (!st) return false;
    const bool ok = use(q, st);
    sqlite3_finalize(st);
    return ok;
}

bool s_append(const Shared& s, const Part& part, const std::string& file) {
    return s_with(file, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)", [&](SqliteDb& q, sqlite3_stmt* ins) {
        bool ok = true;
        for (int32_t i = part.first(s.n); ok && i < part.end(s.n); ++i) {
            const Rec& r = s.data->recs[static_cast<size_t>(i)];
            sqlite3_bind_text(ins, 1, r.name, -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 2, r.amount);
            sqlite3_bind_text(ins, 3, r.born, 8, SQLITE_STATIC);
            sqlite3_bind_text(ins, 4, r.active, 1, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) ok = fail("insert %d: %s", i, sqlite3_errmsg(q.db));
            sqlite3_reset(ins);
        }
        return ok;
    });
}

bool s_w1(const Shared& s, const Part& part) { return s_append(s, part, s.dir + "a.db"); }
bool s_w3(const Shared& s, const Part& part) { return s_append(s, part, s.dir + "b.db"); }

bool s_w2(const Shared& s, const Part& part) {
    return s_with(s.dir + "a.db", "SELECT name, amount, born, active FROM t WHERE rowid = ?1",
                  [&](SqliteDb&, sqlite3_stmt* st) {
                      bool ok = true;
                      for (int32_t i = part.first(s.n) + 1; ok && i <= part.end(s.n); ++i) {
                          sqlite3_bind_int(st, 1, i);
                          if (sqlite3_step(st) != SQLITE_ROW || !sqlite_row(st, nullptr)) ok = fail("row %d", i);
                          sqlite3_reset(st);
                      }
                      return ok;
                  });
}

bool s_w4(const Shared& s, const Part& part) {
    return s_with(s.dir + "b.db", "SELECT name, amount, born, active FROM t WHERE name = ?1",
                  [&](SqliteDb&, sqlite3_stmt* st) {
                      const auto& lookups = s.data->lookups;
                      const int32_t count = static_cast<int32_t>(lookups.size());
                      bool ok = true;
                      for (int32_t k = part.first(count); ok && k < part.end(count); ++k) {
                          const size_t at = static_cast<size_t>(lookups[static_cast<size_t>(k)] - 1);
                          const char* want = s.data->recs[at].name;
                          sqlite3_bind_text(st, 1, want, -1, SQLITE_STATIC);
                          if (sqlite3_step(st) != SQLITE_ROW || !sqlite_row(st, want)) ok = fail("lookup %s", want);
                          sqlite3_reset(st);
                      }
                      return ok;
                  });
}

bool s_w5(const Shared& s, const Part& part) {
    return s_with(s.dir + "b.db", "SELECT name, amount, born, active FROM t WHERE name >= ?1 ORDER BY name LIMIT ?2",
                  [&](SqliteDb&, sqlite3_stmt* st) {
                      const int32_t first = part.first(s.n), rows = part.end(s.n) - first;
                      sqlite3_bind_text(st, 1, first == 0 ? "" : s.sorted[static_cast<size_t>(first)].c_str(), -1,
                                        SQLITE_TRANSIENT);
                      sqlite3_bind_int(st, 2, rows);
                      int32_t got = 0;
                      while (sqlite3_step(st) == SQLITE_ROW && sqlite_row(st, nullptr)) ++got;
                      return got == rows ? true : fail("walked %d of %d rows", got, rows);
                  });
}

// ---- The runs. -------------------------------------------------------------

using Work = bool (*)(const Shared&, const Part&);

struct Library {
    const char* name;
    Work work[5];
    bool (*make)(const Shared&, int w);     // the empty table W1 or W3 append to
    int32_t (*count)(const Shared&, int w);  // the records of that table, or -1
};

bool t_prepare(const Shared& s, int w) { return t_make(s.dir + (w == W1 ? "a" : "b"), w == W1 ? kNoIndex : kNameIndex); }
bool s_prepare(const Shared& s, int w) { return s_make(s.dir + (w == W1 ? "a.db" : "b.db"), w == W3); }

int32_t t_count(const Shared& s, int w) {
    dBASE3* db = DBSOPEN((s.dir + (w == W1 ? "a" : "b")).c_str(), w == W1 ? kNoIndex : kNameIndex, DB_OPEN_READ);
    if (!db) return -1;
    const int32_t count = DBRECCOUNT(db);
    DBCLOSE(db);
    return count;
}

int32_t s_count(const Shared& s, int w) {
    int32_t count = -1;
    s_with(s.dir + (w == W1 ? "a.db" : "b.db"), "SELECT count(*) FROM t", [&](SqliteDb&, sqlite3_stmt* st) {
        if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
        return true;
    });
    return count;
}

const Library kLibraries[] = {
    {"TABULO shared", {t_w1, t_w2, t_w3, t_w4, t_w5}, t_prepare, t_count},
    {"SQLite WAL", {s_w1, s_w2, s_w3, s_w4, s_w5}, s_prepare, s_count},
};
constexpr size_t kSides = sizeof kLibraries / sizeof kLibraries[0];

// Seconds for procs processes doing their parts of workload w at once, or
// a negative value when one failed.
double run(const Library& lib, const Shared& s, int w, int procs) {
    if ((w == W1 || w == W3) && !lib.make(s, w)) {
        std::fprintf(stderr, "compare_two: %s: %s\n", lib.name, last_error().c_str());
        return -1;
    }
    int go[2];
    if (pipe(go) != 0) return -1;
    std::vector<pid_t> pids;
    for (int p = 0; p < procs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1) _exit(3);
            bool ok = lib.work[w](s, Part{p, procs});
            if (!ok) std::fprintf(stderr, "compare_two: %s W%d process %d: %s\n", lib.name, w + 1, p, last_error().c_str());
            _exit(ok ? 0 : 1);
        }
        if (pid < 0) return -1;
        pids.push_back(pid);
    }
    close(go[0]);
    const double start = now();
    std::vector<char> signal(static_cast<size_t>(procs), 'g');
    if (write(go[1], signal.data(), signal.size()) != static_cast<ssize_t>(signal.size())) return -1;
    close(go[1]);
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = now() - start;
    return ok ? seconds : -1;
}

// One workload with procs processes on each side, as a row of the table;
// false when a side failed. After W1 or W3 the table must hold each record
// once.
bool row(const Shared& s, int w, int procs) {
    double secs[kSides];
    for (size_t k = 0; k < kSides; ++k) {
        const Library& lib = kLibraries[k];
        secs[k] = run(lib, s, w, procs);
        if (secs[k] >= 0 && (w == W1 || w == W3) && lib.count(s, w) != s.n) {
            std::fprintf(stderr, "compare_two: %s W%d: the table does not hold each record once\n", lib.name, w + 1);
            secs[k] = -1;
        }
    }
    std::printf("| %s | %d |", workload_text(w), procs);
    for (double t : secs) t < 0 ? std::printf(" failed |") : std::printf(" %.3f |", t);
    if (secs[0] > 0 && secs[1] > 0) std::printf(" %.2f |\n", secs[0] / secs[1]);
    else std::printf(" |\n");
    std::fflush(stdout);
    return secs[0] >= 0 && secs[1] >= 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    int32_t n = 1000000, lookups = 100000;
    std::vector<int> procs = {2};
    std::string dir = "/tmp/tabulo-compare-two/";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--n") n = std::atoi(v);
        else if (a == "--lookups") lookups = std::atoi(v);
        else if (a == "--dir") dir = std::string(v) + "/";
        else if (a == "--procs") {
            procs.clear();
            for (const char* p = v; *p; ++p)
                if (*p >= '1' && *p <= '9') procs.push_back(*p - '0');
        } else {
            std::fprintf(stderr, "compare_two: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (n < 2 || lookups < 2 || procs.empty()) return 2;
    remove_tree_files(dir);
    if (!make_dir(dir)) return 1;
    const Data data = make_data(n, lookups);
    Shared s{&data, dir, n, {}};
    for (const Rec& r : data.recs) s.sorted.emplace_back(r.name);
    std::sort(s.sorted.begin(), s.sorted.end());

    std::printf("### N = %d, %d lookups in W4: processes at once on one table (seconds, one run)\n\n", n, lookups);
    std::printf("| Workload | processes |");
    for (const Library& lib : kLibraries) std::printf(" %s |", lib.name);
    std::printf(" TABULO/SQLite |\n|---|--:|");
    for (size_t k = 0; k < kSides; ++k) std::printf("--:|");
    std::printf("--:|\n");
    int status = 0;
    // W2 reads what W1 wrote, W4 and W5 what W3 wrote, each with as many
    // processes as the workload before.
    for (int p : procs)
        for (int w = W1; w <= W5; ++w)
            if (!row(s, w, p)) status = 1;
    remove_tree_files(dir);
    return status;
}
