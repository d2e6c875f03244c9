// Fuzz target: a memo file made of the fuzzer's bytes, read through the memo
// fields of a valid table and appended to.
#include <vector>

#include "fuzz_tables.h"
#include "table/dbf.h"

using namespace tabulo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::make_memo_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_bytes(fuzz::file("M.DBT"), data, size);
    const char* const none[] = {nullptr};
    dBASE3* db = DBSOPEN(fuzz::file("M.DBF").c_str(), none, DB_READWRITE);
    if (!db) return 0;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    static char text[8192];
    for (int32_t n = 1; n <= db->dbf->h.number_of_record; ++n) {
        if (_dbf_get(db->dbf, n, rec.data()) != 0) break;
        DBGETDATA(db, rec.data(), "NOTES", text);
    }
    if (DBSETDATA(db, rec.data(), "NOTES", "appended by the fuzzer") == 0)
        DBGETDATA(db, rec.data(), "NOTES", text);
    DBCLOSE(db);
    return 0;
}
