// The key builder's cost per record: a plan made once and evaluated for each
// record (what an index build does), the expression parsed for each record
// (what a single write does), and whole index builds by DBCREATNDX, for field
// names joined by '+' and for expressions of functions.
//
//   keys_bench [RECORDS]   (default 200000; files go to a temporary directory)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/keys.h"
#include "tabulo/tabulo.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock cannot be set back, so the difference is never negative. Callers scale the
// seconds themselves, to nanoseconds per key or as they are.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Walked twice by main, first for the cost per key, then for whole index builds. An expression
// added here may use only fields of the table main creates.
const char* const kExpressions[] = {"NAME", "NAME+CITY", "UPPER(NAME)", "DTOS(BORN)+ID", "CITY+STR(CUSTNO,6)",
                                    "SUBSTR(ZIP,1,3)+UPPER(TRIM(NAME))", "IIF(CUSTNO>500,UPPER(NAME),CITY)"};

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
    namespace fs = std::filesystem;
    // The process id keeps two runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("tabulo_keys_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string table = (dir / "T").string();
    const char* const fields[] = {"ID", "C6", "NAME", "C20", "CITY", "C12", "CUSTNO", "N6", "BORN", "D", "ZIP", "C5", nullptr};
    dBASE3* db = DBCREAT(table.c_str(), fields, nullptr);
    if (!db) return std::fprintf(stderr, "cannot create %s: %d\n", table.c_str(), DBERRORNO()), 1;
    std::vector<std::string> recs;
    // A fixed seed makes rand() give the same sequence on each run with the same C library, so
    // timings can be compared.
    std::srand(7);
    DBBATCH(db, 1);
    for (int i = 0; i < records; ++i) {
        // Starting from blanks leaves no undefined bytes in the parts of a field that a shorter
        // value does not fill.
        std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        char text[32];
        std::snprintf(text, sizeof text, "%06d", i);
        DBSETDATA(db, rec.data(), "ID", text);
        std::snprintf(text, sizeof text, "name%d smith", std::rand() % 100000);
        DBSETDATA(db, rec.data(), "NAME", text);
        DBSETDATA(db, rec.data(), "CITY", std::rand() % 2 ? "Rome" : "Oslo");
        DBSETNUMDATA(db, rec.data(), "CUSTNO", std::rand() % 1000);
        std::snprintf(text, sizeof text, "%04d%02d%02d", 1900 + std::rand() % 120, 1 + std::rand() % 12, 1 + std::rand() % 28);
        DBSETDATA(db, rec.data(), "BORN", text);
        std::snprintf(text, sizeof text, "%05d", std::rand() % 100000);
        DBSETDATA(db, rec.data(), "ZIP", text);
        DBWRITE(db, rec.data());
        // The images stay in memory so that the key loops below time the key building and not the
        // reading of the table.
        recs.push_back(rec);
    }
    DBBATCH(db, 0);
    std::printf("%d records\n%-36s %12s %12s\n", records, "expression", "plan ns/key", "parse ns/key");
    for (const char* e : kExpressions) {
        tabulo::KeyPlan plan;
        if (tabulo::key_plan(db->dbf, e, 101, 0, &plan) != 0) return std::fprintf(stderr, "%s refused\n", e), 1;
        char key[101];
        // Summing a byte of each key and printing the result gives the loops a visible effect, so
        // the optimizer cannot drop them.
        unsigned sum = 0;
        auto t = Clock::now();
        for (const std::string& r : recs) {
            tabulo::key_from_plan(plan, r.data(), key);
            sum += static_cast<unsigned char>(key[0]);
        }
        // Total seconds become nanoseconds per key: 0.02 s over 200000 records is 100 ns.
        double planned = seconds_since(t) * 1e9 / records;
        t = Clock::now();
        for (const std::string& r : recs) {
            tabulo::db_make_key(db->dbf, e, r.data(), key, sizeof key, 0);
            sum += static_cast<unsigned char>(key[0]);
        }
        double parsed = seconds_since(t) * 1e9 / records;
        std::printf("%-36s %12.1f %12.1f (%u)\n", e, planned, parsed, sum % 10);
    }
    // The length is asked for while the handle is still open; the builds below work on the table
    // by its name.
    std::vector<char> scan(static_cast<size_t>(DBRECLEN(db)));
    DBCLOSE(db);
    std::printf("\n%-36s %12s\n", "expression", "build s");
    for (const char* e : kExpressions) {
        const char* const list[] = {"B", e, "", nullptr};
        auto t = Clock::now();
        int16_t rc = DBCREATNDX(table.c_str(), list, scan.data());
        std::printf("%-36s %12.3f%s\n", e, seconds_since(t), rc ? " FAILED" : "");
    }
    fs::remove_all(dir);
    return 0;
}
