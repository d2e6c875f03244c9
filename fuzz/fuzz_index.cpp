// Fuzz target: an index made of the fuzzer's bytes beside a valid table,
// walked both ways, searched, appended to and removed from, and checked.
#include <vector>

#include "fuzz_tables.h"
#include "index/ndx.h"

using namespace tabulo;

// B.DBF is built once at startup, and each input then replaces only IX.NDX beside it. An index
// that opens is walked, searched, edited directly through the engine calls and checked, then
// walked again in its edited state. Return codes of these steps are ignored.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::make_index_table();
    return 0;
}

namespace {

// Links in a damaged index can form a cycle, so each direction stops after 300 steps, well above
// the table's 40 records.
void walk(dBASE3* db, std::vector<char>& rec) {
    int16_t r = DBREADFIRST(db, "IX", rec.data());
    for (int steps = 0; steps < 300 && (r == 0 || r == DB_ERR_DELETED); ++steps) r = DBREADNEXT(db, rec.data());
    r = DBREADLAST(db, "IX", rec.data());
    for (int steps = 0; steps < 300 && (r == 0 || r == DB_ERR_DELETED); ++steps) r = DBREADPRIOR(db, rec.data());
}

// Record numbers 100 to 105 lie past the table's 40 records. Even rounds take their key out again,
// so successful appends of 101, 103 and 105 stay for the second walk.
void change(NDX* ndx) {
    for (int i = 0; i < 6; ++i) {
        char key[128];
        std::memset(key, ' ', sizeof key);
        std::string name = fuzz::name_of(i * 5);
        std::memcpy(key, name.data(), name.size());
        key[100] = '\0';
        _ndx_append(ndx, key, 100 + i);
        if (i % 2 == 0) _ndx_remove(ndx, key, 100 + i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_bytes(fuzz::file("IX.NDX"), data, size);
    const char* const indexes[] = {"IX", "NAME", "C20", nullptr};
    dBASE3* db = DBSOPEN(fuzz::file("B.DBF").c_str(), indexes, DB_READWRITE);
    if (!db) return 0;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    walk(db, rec);
    for (int i = 0; i < 4; ++i) {
        // The lookup may strip characters from a numeric or date key in place, so it gets a
        // writable copy.
        char key[256];
        std::snprintf(key, sizeof key, "%s", fuzz::name_of(i * 3).c_str());
        DBREADIDX(db, "IX", key, rec.data());
    }
    change(db->ip[0].ndx);
    NdxCheck check;
    ndx_check(db->ip[0].ndx, fuzz::kRecords, &check);
    walk(db, rec);
    DBCLOSE(db);
    return 0;
}
