// Fuzz target: a table (and its memo file) made of the fuzzer's bytes,
// opened read only, every record and every field read.
#include <vector>

#include "fuzz_support.h"
#include "table/dbf.h"

using namespace tabulo;

// Each input becomes T.DBF and T.DBT, divided by its two leading length bytes, and both files are
// rewritten before the open. A table that is refused ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Split parts = fuzz::split(data, size);
    fuzz::write_bytes(fuzz::file("T.DBF"), parts.first, parts.first_size);
    fuzz::write_bytes(fuzz::file("T.DBT"), parts.second, parts.second_size);
    const char* const none[] = {nullptr};
    dBASE3* db = DBSOPEN(fuzz::file("T.DBF").c_str(), none, DB_READ);
    if (!db) return 0;
    int16_t reclen = DBRECLEN(db);
    // The length comes from fuzzed bytes; a minimum of one byte keeps data() usable.
    std::vector<char> rec(reclen > 0 ? static_cast<size_t>(reclen) : 1);
    static char text[8192];
    int32_t count = db->dbf->h.number_of_record;
    // The header's count may be huge, so at most 64 records are read.
    for (int32_t n = 1; n <= count && n <= 64; ++n) {
        if (reclen <= 0) break;
        int16_t r = _dbf_get(db->dbf, n, rec.data());
        if (r != 0 && r != DB_ERR_DELETED) break;
        for (int16_t k = 0; k < db->dbf->number_of_field; ++k) {
            // A stored name may fill all 11 bytes without a terminator, so a twelfth holds the
            // zero.
            char name[12];
            std::memcpy(name, db->dbf->sd[k].field_name, 11);
            name[11] = '\0';
            DBGETDATA(db, rec.data(), name, text);
        }
    }
    DBCLOSE(db);
    return 0;
}
