// Opening, creating and closing index files: the descriptor's birth with its
// header read or made, and its death with the cache and header written back.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

constexpr uint16_t kCreate = 0x8000;

// Undoes _ndx_open after a later step failed; the file stays on disk.
NDX* abandon(NDX* ndx, int16_t code) {
    set_error(code);
    host::ops().close(ndx->fd);
    host::ops().release(ndx);
    return nullptr;
}

}  // namespace

NDX* _ndx_open(const char* database, int16_t sw) {
    const host::Ops& os = host::ops();
    auto* ndx = static_cast<NDX*>(os.alloc_zero(sizeof(NDX)));
    if (!ndx) {
        set_error(TB_FAIL(DB_ERR_NOMEM, "NOPEN"));
        return nullptr;
    }
    char name[TABULO_PATH_MAX];
    if (set_error(database ? _make_fname(database, "NDX", name) : TB_FAIL(DB_ERR_NAME, "NOPEN"))) {
        os.release(ndx);
        return nullptr;
    }
    if (static_cast<uint16_t>(sw) & kCreate) {
        ndx->fd = os.creat(name, 0x180);
        ndx->open_mode = 4;
    } else {
        ndx->fd = os.open(name, sw);
        ndx->open_mode = sw;
    }
    if (ndx->fd < 0) {
        set_error(TB_FAIL(DB_ERR_NDX, "NOPEN"));
        os.release(ndx);
        return nullptr;
    }
    return ndx;
}

NDX* _ndx_ready(const char* database, int16_t sw) {
    NDX* ndx = _ndx_open(database, sw);
    if (!ndx) return nullptr;
    uint8_t raw[ndx::kHeaderSize];
    int32_t n = host::ops().read(ndx->fd, raw, ndx::kHeaderSize);
    // A header cut short cannot be trusted any more than one unreadable.
    if (n != ndx::kHeaderSize) return abandon(ndx, TB_FAIL(DB_ERR_IO, "NREADY"));
    ndx::decode_header(raw, &ndx->h);
    if (ndx::header_problem(ndx->h)) return abandon(ndx, TB_FAIL(DB_ERR_DEFINITION, "NREADY"));
    ndx->update = 0;
    return ndx;
}

// Key length and kind from the type text; false for a refused type.
static bool key_from_type(const char* type, NDX_HEADER* h) {
    if (type[0] == 'C') {
        int32_t len = host::to_long(type + 1);
        // A length of 0 or below cannot hold a key.
        if (len < 1 || len > ndx::kMaxKey) return false;
        h->key_length = static_cast<int16_t>(len);
        h->is_num_key = 0;
        return true;
    }
    if (type[0] == 'D' || type[0] == 'N') {
        h->key_length = 8;
        h->is_num_key = 1;
        return true;
    }
    return false;
}

NDX* _ndx_creat(const char* database, const char* exps, const char* type) {
    // An expression that does not fit the header is refused before any file
    // is made.
    if (!exps || !type || std::strlen(exps) >= sizeof(NDX_HEADER::expression)) {
        set_error(TB_FAIL(DB_ERR_DEFINITION, "NCREAT"));
        return nullptr;
    }
    NDX* ndx = _ndx_open(database, static_cast<int16_t>(kCreate));
    if (!ndx) return nullptr;
    NDX_HEADER& h = ndx->h;
    h.root_block = 1;
    h.next_block = 2;
    h.is_unique = std::strchr(type, 'U') ? 1 : 0;
    std::strcpy(h.expression, exps);
    if (!key_from_type(type, &h)) return abandon(ndx, TB_FAIL(DB_ERR_DEFINITION, "NCREAT"));
    h.entry_length = ndx::entry_length_for(h.key_length);
    h.number_of_entry = ndx::capacity_for(h.entry_length);
    if (int16_t r = _ndx_write_first_block(ndx)) return abandon(ndx, r);
    // Block 1, the empty root leaf, right after the header.
    std::memset(__db_buff, 0, sizeof __db_buff);
    if (host::ops().write(ndx->fd, __db_buff, ndx::kBlockSize) != ndx::kBlockSize)
        return abandon(ndx, TB_FAIL(DB_ERR_IO, "NCREAT"));
    ndx->update = 1;
    set_error(0);
    return ndx;
}

int16_t _ndx_finish(NDX* ndx) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NFINISH");
    int16_t r = _ndx_flush(ndx);
    if (r == 0 && ndx->update) r = _ndx_write_first_block(ndx);
    host::ops().close(ndx->fd);
    host::ops().release(ndx);
    return r;
}

}  // namespace tabulo
