// Opening, creating and closing index files: the descriptor's birth with its
// header read or made, and its death with the cache and header written back.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_clean.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

constexpr uint16_t kCreate = 0x8000;

// An open index as _ndx_open allocates it: the NDX first, so that the
// pointer callers hold is the whole's, the key builder's room after it.
struct OpenedNdx {
    NDX ndx;
    KeyPlanRoom room;
};

// Undoes _ndx_open after a later step failed; the file stays on disk.
NDX* abandon(NDX* ndx, int16_t code) {
    set_error(code);
    host::ops().close(ndx->fd);
    host::ops().release(ndx);
    return nullptr;
}

}  // namespace

KeyPlanRoom& key_plan_room(const NDX* ndx) {
    return reinterpret_cast<OpenedNdx*>(const_cast<NDX*>(ndx))->room;
}

NDX* _ndx_open(const char* database, int16_t sw) {
    const host::Ops& os = host::ops();
    auto* opened = static_cast<OpenedNdx*>(os.alloc_zero(sizeof(OpenedNdx)));
    NDX* ndx = opened ? &opened->ndx : nullptr;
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

// Reads block 0 of an open index into h; *marked tells whether it carries
// the left-open mark. 0, -24 (short or unreadable) or -29 (inconsistent).
static int16_t read_header(int16_t fd, NDX_HEADER* h, bool* marked) {
    uint8_t raw[ndx::kBlockSize];
    int32_t n = host::ops().read(fd, raw, ndx::kBlockSize);
    // A header cut short cannot be trusted any more than one unreadable.
    if (n < ndx::kHeaderSize) return TB_FAIL(DB_ERR_IO, "NREADY");
    ndx::decode_header(raw, h);
    if (ndx::header_problem(*h)) return TB_FAIL(DB_ERR_DEFINITION, "NREADY");
    *marked = n > ndx::kLeftOpenByte && raw[ndx::kLeftOpenByte] == ndx::kLeftOpen;
    return 0;
}

// A marked index whose writer is still at work (holding the writing claim)
// is in use, not damaged; one whose writer is gone (or when the host cannot
// tell) may hold blocks its header does not describe.
static bool writer_gone(int16_t fd) { return host::ops().others_writing(fd) != 1; }

NDX* _ndx_ready(const char* database, int16_t sw) {
    NDX* ndx = _ndx_open(database, sw);
    if (!ndx) return nullptr;
    bool marked = false;
    if (int16_t r = read_header(ndx->fd, &ndx->h, &marked)) return abandon(ndx, r);
    if (marked && writer_gone(ndx->fd)) return abandon(ndx, TB_FAIL(DB_ERR_NDX, "NLEFTOPEN"));
    ndx->update = 0;
    return ndx;
}

int16_t ndx_peek_header(const char* database, NDX_HEADER* out, bool* left_open) {
    if (!out || !left_open) return TB_FAIL(DB_ERR_NODESC, "NREADY");
    NDX* ndx = _ndx_open(database, DB_READ);
    if (!ndx) return last_error();
    bool marked = false;
    int16_t r = read_header(ndx->fd, out, &marked);
    *left_open = r == 0 && marked && writer_gone(ndx->fd);
    host::ops().close(ndx->fd);
    host::ops().release(ndx);
    return r;
}

// Key length and kind from the type text; false for a refused type.
// The text after N and D is not read.
static bool key_from_type(const char* type, NDX_HEADER* h) {
    const int32_t len = type[0] == 'C' ? host::to_long(type + 1) : 0;
    const int16_t key_length = ndx::key_type_check(type[0], len, nullptr, 0);
    if (key_length < 1) return false;
    h->key_length = key_length;
    h->is_num_key = type[0] == 'C' ? 0 : 1;
    return true;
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
    // A new index is left open until its first close: a writer killed while
    // filling it leaves a file that says it is incomplete.
    if (int16_t r = ndx::mark_changing(ndx)) return abandon(ndx, r);
    // Block 1, the empty root leaf, right after the header.
    std::memset(__db_buff, 0, sizeof __db_buff);
    if (host::ops().write(ndx->fd, __db_buff, ndx::kBlockSize) != ndx::kBlockSize)
        return abandon(ndx, TB_FAIL(DB_ERR_IO, "NCREAT"));
    set_error(0);
    return ndx;
}

int16_t ndx_checkpoint(NDX* ndx) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NFINISH");
    int16_t r = _ndx_flush(ndx);
    // The header, written only after every block, clears the mark.
    if (r == 0 && ndx->update) {
        r = _ndx_write_first_block(ndx);
        if (r == 0) host::ops().claim_writing(ndx->fd, 0);
    }
    if (r == 0) ndx->update = 0;
    return r;
}

int16_t _ndx_finish(NDX* ndx) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NFINISH");
    int16_t r = ndx_checkpoint(ndx);
    ndx::clean_release(ndx);
    ndx::release_kept(ndx);
    ndx::release_held(ndx);
    host::ops().close(ndx->fd);
    host::ops().release(ndx);
    return r;
}

}  // namespace tabulo
