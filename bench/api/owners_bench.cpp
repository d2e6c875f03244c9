// DBINDEXES benchmark: a table of N records with two indexes beside a
// second table whose fields overlap it (so that entries decide), then the
// verdicts asked for again and again. Prints the time and the host file
// reads per call, counted by FaultHost: the sampling keeps both bounded by
// the sample and the index's depth, whatever N.
// With TABLES, a folder of that many more tables of the same fields, each
// with its own index, then one call timed: every table is a candidate for
// every index there, the worst a folder can ask.
// Usage: owners_bench [N] [directory] [TABLES]   (N defaults to 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "tabulo/tabulo.h"

using tabulo::host::Call;
using tabulo::host::FaultHost;

namespace {

int fail(const char* what, int code) {
    std::fprintf(stderr, "%s failed: %d\n", what, code);
    return 1;
}

// A table of n records: ID I0000000... in order, NAME in a scattered order
// (of table's own names when table >= 0).
int make(const std::string& name, int32_t n, const char* const* indexes, int table = -1) {
    const char* fields[] = {"ID", "C8", "NAME", "C10", nullptr};
    dBASE3* db = DBCREAT(name.c_str(), fields, indexes);
    if (!db) return fail("DBCREAT", DBERRORNO());
    DBCLOSE(db);
    db = DBSOPEN(name.c_str(), indexes, DB_OPEN_EXCLUSIVE);
    if (!db) return fail("DBSOPEN", DBERRORNO());
    if (int16_t rc = DBBATCH(db, 1)) return fail("DBBATCH", rc);
    std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    char text[16];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "I%07d", i);
        DBSETDATA(db, rec.data(), "ID", text);
        int32_t scattered = static_cast<int32_t>((int64_t{i} * 7919) % n);
        if (table >= 0) std::snprintf(text, sizeof text, "F%05dR%03d", table % 100000, scattered % 1000);
        else std::snprintf(text, sizeof text, "N%07d", scattered);
        DBSETDATA(db, rec.data(), "NAME", text);
        if (int16_t rc = DBWRITE(db, rec.data())) return fail("DBWRITE", rc);
    }
    if (int16_t rc = DBBATCH(db, 0)) return fail("DBBATCH", rc);
    DBCLOSE(db);
    return 0;
}

// DBINDEXES in a folder of many tables alike: the time of one call, and how
// many indexes it found to be another table's (all but BENCHBIG's own).
int folder(const std::string& dir, int tables) {
    char name[16];
    for (int i = 0; i < tables; ++i) {
        std::snprintf(name, sizeof name, "BF%05d", i);
        const char* own[] = {name, "NAME", "C10", nullptr};
        if (make(dir + "/" + name, 50, own, i)) return 1;
    }
    std::vector<DB_INDEX_FILE> list(static_cast<size_t>(tables) + 8);
    auto t0 = std::chrono::steady_clock::now();
    int16_t found = DBINDEXES((dir + "/BENCHBIG").c_str(), list.data(), static_cast<int16_t>(list.size()));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (found < 0) return fail("DBINDEXES", found);
    int other = 0;
    for (int i = 0; i < found; ++i) other += list[static_cast<size_t>(i)].verdict == DB_INDEX_OTHER;
    std::printf("DBINDEXES in a folder of %d tables alike: %.3f s a call, %d of %d index files another table's\n",
                tables + 2, s, other, found);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t n = argc > 1 ? static_cast<int32_t>(std::atol(argv[1])) : 1000000;
    std::string dir = argc > 2 ? argv[2] : ".";
    const char* big[] = {"BBID", "ID", "C8U", "BBNAME", "NAME", "C10", nullptr};
    const char* other[] = {"BONAME", "NAME", "C10", nullptr};
    if (make(dir + "/BENCHBIG", n, big) || make(dir + "/BENCHOTH", 1000, other)) return 1;

    FaultHost::Scope counting;
    constexpr int kCalls = 50;
    DB_INDEX_FILE list[8];
    int64_t reads0 = FaultHost::calls(Call::read);
    auto t0 = std::chrono::steady_clock::now();
    int16_t found = 0;
    for (int i = 0; i < kCalls; ++i) {
        found = DBINDEXES((dir + "/BENCHBIG").c_str(), list, 8);
        if (found < 0) return fail("DBINDEXES", found);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("DBINDEXES over %d records, %d index files: %.3f ms a call, %.1f reads a call\n", n, found,
                s * 1e3 / kCalls, static_cast<double>(FaultHost::calls(Call::read) - reads0) / kCalls);
    for (int i = 0; i < found && i < 8; ++i) std::printf("  %-8s verdict %d: %s\n", list[i].tag, list[i].verdict, list[i].reason);
    int tables = argc > 3 ? std::atoi(argv[3]) : 0;
    return tables > 0 ? folder(dir, tables) : 0;
}
