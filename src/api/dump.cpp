// The cache dump (DUMPCASH): an index's in-memory header and every cache
// slot's block number and image, written to "@cashe.dat" in the current
// directory for inspection. The descriptor is only read.
#include <cstring>

#include "common/error.h"
#include "common/le.h"
#include "host/host.h"
#include "index/ndx_format.h"

namespace {

constexpr const char* kDumpFile = "@cashe.dat";
constexpr size_t kBlock = 512;
constexpr size_t kSlotHead = 256;
constexpr int kSlots = 99;

bool put(void* stream, const void* bytes, size_t n) { return tabulo::host::ops().stream_write(stream, bytes, n) == n; }

// The header block, then for slots 1 to 99 a 256-byte block carrying the
// slot's block number and the slot's 512-byte image.
int16_t write_dump(void* stream, const NDX* ndx) {
    uint8_t work[kBlock] = {};
    tabulo::ndx::encode_header(ndx->h, work);
    if (!put(stream, work, kBlock)) return TB_FAIL(DB_ERR_IO, "DUMPCASH");
    for (int i = 1; i <= kSlots; ++i) {
        std::memset(work, 0, kSlotHead);
        tabulo::store_i32(work, ndx->c[i].block);
        if (!put(stream, work, kSlotHead) || !put(stream, ndx->c[i].buff, kBlock))
            return TB_FAIL(DB_ERR_IO, "DUMPCASH");
    }
    return 0;
}

}  // namespace

extern "C" TABULO_API int16_t _DUMPCASHE(NDX* ndx) {
    if (!ndx) return DB_ERR_NODESC;
    const tabulo::host::Ops& os = tabulo::host::ops();
    void* stream = os.stream_open(kDumpFile, "wb");
    if (!stream) return 0;  // nowhere to write: nothing to report
    int16_t rc = write_dump(stream, ndx);
    os.stream_close(stream);
    return rc;
}
