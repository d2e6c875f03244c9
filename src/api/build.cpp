// Building a new index from its table: the table read once in large
// sequential reads, each live record's key made by a key plan resolved once,
// the pairs handed to the index engine's sorted build (index/ndx_build.h).
#include "api/build.h"

#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx_build.h"
#include "table/dbf.h"

namespace tabulo::api {

namespace {

constexpr int32_t kScanBytes = 1 << 20;  // one read of the scan
constexpr char kDeleted = '*';

struct Scan {
    DBF* dbf;
    const NDX* ndx;
    NdxBuild* build;
    char* record;    // the caller's buffer: the last record read
    size_t length;   // bytes of a record
    KeyPlan plan;
    bool planned;    // resolved at the first live record, where the
                     // record-by-record scan makes its first key
    int16_t code;
};

// The whole records of one read, rec_no the first of them; false when one
// of them ends the scan (its bytes are then in the caller's buffer).
bool take_records(Scan& s, const char* bytes, int32_t records, int32_t rec_no) {
    char key[kKeyBuf];
    for (int32_t i = 0; i < records; ++i) {
        const char* r = bytes + static_cast<size_t>(i) * s.length;
        if (r[0] == kDeleted) continue;
        if (!s.planned) {
            s.code = key_plan(s.dbf, s.ndx->h.expression, kKeyBuf, s.ndx->h.key_length, &s.plan, nullptr,
                              s.ndx->h.is_num_key != 0);
            s.planned = s.code == 0;
        }
        if (s.code == 0) {
            key_from_plan(s.plan, r, key);
            s.code = ndx_build_add(s.build, key, rec_no + i);
        }
        if (s.code != 0) {
            std::memcpy(s.record, r, s.length);
            return false;
        }
    }
    if (records > 0) std::memcpy(s.record, bytes + static_cast<size_t>(records - 1) * s.length, s.length);
    return true;
}

// Reads records 1 to the header's count in stretches of buf_records. A file
// that ends inside a record ends the scan as reading that record would: its
// bytes in the caller's buffer, and the scan complete.
void scan_table(Scan& s, char* buf, int32_t buf_records, BuildProgress progress, void* context) {
    const int32_t count = s.dbf->h.number_of_record;
    for (int32_t n = 1; n <= count;) {
        int32_t want = count - n + 1 < buf_records ? count - n + 1 : buf_records;
        int32_t partial = 0;
        int32_t whole = dbf_read_records(s.dbf, n, want, buf, &partial);
        if (whole < 0) {
            s.code = static_cast<int16_t>(whole);
            return;
        }
        if (!take_records(s, buf, whole, n)) return;
        if (whole < want) {
            std::memcpy(s.record, buf + static_cast<size_t>(whole) * s.length, static_cast<size_t>(partial));
            return;
        }
        n += whole;
        if (progress) progress(n - 1, context);
    }
}

}  // namespace

int16_t build_index(DBF* dbf, NDX* ndx, char* record, BuildProgress progress, void* context) {
    if (!dbf || !ndx || !record) return DB_ERR_NODESC;
    const int32_t length = dbf->h.record_length;
    // An empty table, or records no read can deliver: the first read's answer.
    if (dbf->h.number_of_record < 1 || length < 1) {
        int16_t rc = _dbf_get(dbf, 1, record);
        return rc == DB_ERR_EOF ? int16_t{0} : rc;
    }
    int16_t code = 0;
    NdxBuild* build = ndx_build_start(ndx, dbf->h.number_of_record, &code);
    if (!build) return code;
    const int32_t buf_records = kScanBytes / length > 0 ? kScanBytes / length : 1;
    auto* buf = static_cast<char*>(host::ops().alloc(static_cast<size_t>(buf_records) * static_cast<size_t>(length)));
    Scan s{dbf, ndx, build, record, static_cast<size_t>(length), {}, false, 0};
    if (buf) {
        scan_table(s, buf, buf_records, progress, context);
        host::ops().release(buf);
    } else {
        s.code = TB_FAIL(DB_ERR_NOMEM, "DCRTNDX");
    }
    int32_t refused = 0;
    int16_t built = ndx_build_finish(build, &refused);
    if (built == DB_ERR_DUPLICATE) {
        _dbf_get(dbf, refused, record);  // the record the unique index refused
        return built;
    }
    return built != 0 ? built : (s.code == DB_ERR_EOF ? int16_t{0} : s.code);
}

}  // namespace tabulo::api
