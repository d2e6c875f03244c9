// The per-index block cache (99 slots, least-recently-read eviction through
// the recency chain, deferred write-back) and the positioned block I/O under
// it, with the header block writer and the flush.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

// Slot holding block_no, or 0. Used slots are 1..k, so the scan stops at the
// first free one; block 0 (the header) is never cached.
int16_t slot_of(const NDX* ndx, int32_t block_no) {
    if (block_no <= 0) return 0;
    for (int16_t i = 1; i <= ndx::kSlots; ++i) {
        if (ndx->c[i].block == block_no) return i;
        if (ndx->c[i].block == 0) return 0;
    }
    return 0;
}

}  // namespace

void chg_adr0(NDX* ndx, int16_t i) {
    CACHE* c = ndx->c;
    c[i].prior = c[100].prior;
    c[i].next = 100;
    c[c[i].prior].next = i;
    c[100].prior = i;
}

void chg_adr(NDX* ndx, int16_t i) {
    CACHE* c = ndx->c;
    c[c[i].prior].next = c[i].next;
    c[c[i].next].prior = c[i].prior;
    chg_adr0(ndx, i);
}

int16_t _ndx_seek(NDX* ndx, int32_t block_no) {
    if (block_no < 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    if (block_no >= ndx->h.next_block) return TB_FAIL(DB_ERR_EOF, "NSEEK");
    int64_t off = static_cast<int64_t>(block_no) * ndx::kBlockSize;
    if (host::ops().seek(ndx->fd, off) != off) return TB_FAIL(DB_ERR_SEEK, "NSEEK");
    return 0;
}

// Reads block_no from the file into __ndx_buff and judges it; the cache is
// not touched.
static int16_t read_from_file(NDX* ndx, int32_t block_no) {
    if (int16_t r = _ndx_seek(ndx, block_no)) return r;
    const host::Ops& os = host::ops();
    int32_t n = os.read(ndx->fd, __ndx_buff, ndx::kBlockSize);
    if (n < 0) return TB_FAIL(os.eof(ndx->fd) == 1 ? DB_ERR_EOF : DB_ERR_IO, "NREAD");
    // A file shorter than next_block blocks: reading at its end.
    if (n < ndx::kBlockSize) return TB_FAIL(DB_ERR_EOF, "NREAD");
    if (ndx::node_problem(ndx, __ndx_buff, block_no == ndx->h.root_block))
        return TB_FAIL(DB_ERR_IO, "NREAD");
    return 0;
}

int16_t _ndx_read_block(NDX* ndx, int32_t block_no) {
    ndx->p[ndx->p_index].block = block_no;
    // Block 0 is the header; it is never read as a node.
    if (block_no == 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    int16_t free_slot = 0;
    for (int16_t i = 1; i <= ndx::kSlots; ++i) {
        CACHE& s = ndx->c[i];
        if (s.block == block_no) {
            // Cached images were judged when read; only the empty-block rule
            // depends on where the block is met.
            if (ndx::count_of(s.buff) == 0 && !ndx::is_branch(s.buff) &&
                block_no != ndx->h.root_block)
                return TB_FAIL(DB_ERR_IO, "NREAD");
            std::memcpy(__ndx_buff, s.buff, ndx::kBlockSize);
            chg_adr(ndx, i);
            return 0;
        }
        if (s.block == 0) {
            free_slot = i;
            break;
        }
    }
    // The block goes into __ndx_buff before a victim is written back, so the
    // write-back cannot disturb it; a failure leaves the cache as it was.
    if (int16_t r = read_from_file(ndx, block_no)) return r;
    int16_t slot = free_slot;
    if (slot != 0) {
        chg_adr0(ndx, slot);
    } else {
        slot = ndx->c[0].next;
        CACHE& victim = ndx->c[slot];
        if (victim.update) {
            if (int16_t r = _ndx_write_block(ndx, victim.block, victim.buff)) return r;
        }
        chg_adr(ndx, slot);
    }
    CACHE& s = ndx->c[slot];
    std::memcpy(s.buff, __ndx_buff, ndx::kBlockSize);
    s.block = block_no;
    s.update = 0;
    return 0;
}

int16_t _ndx_read_cache(NDX* ndx, int32_t block_no, uint8_t* ndx_rec) {
    int16_t i = slot_of(ndx, block_no);
    if (i == 0) return DB_ERR_NOTCACHED;
    if (ndx_rec != ndx->c[i].buff) std::memcpy(ndx_rec, ndx->c[i].buff, ndx::kBlockSize);
    return 0;
}

int16_t _ndx_cache_write_block(NDX* ndx, int32_t block_no, const uint8_t* buff) {
    int16_t i = slot_of(ndx, block_no);
    if (i == 0) return _ndx_write_block(ndx, block_no, buff);
    if (buff != ndx->c[i].buff) std::memcpy(ndx->c[i].buff, buff, ndx::kBlockSize);
    ndx->c[i].update = 1;
    return 0;
}

int16_t _ndx_write_block(NDX* ndx, int32_t block_no, const uint8_t* rec) {
    // Block 0 is the header; only _ndx_write_first_block writes it.
    if (block_no == 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    if (int16_t r = _ndx_seek(ndx, block_no)) return r;
    if (host::ops().write(ndx->fd, rec, ndx::kBlockSize) != ndx::kBlockSize)
        return TB_FAIL(DB_ERR_IO, "NWRITE");
    ndx->update = 1;
    return 0;
}

int16_t _ndx_write_first_block(NDX* ndx) {
    const host::Ops& os = host::ops();
    if (os.seek(ndx->fd, 0) != 0) return TB_FAIL(DB_ERR_SEEK, "NWRIT1ST");
    std::memset(__db_buff, 0, sizeof __db_buff);
    ndx::encode_header(ndx->h, __db_buff);
    if (os.write(ndx->fd, __db_buff, ndx::kBlockSize) != ndx::kBlockSize)
        return TB_FAIL(DB_ERR_IO, "NWRIT1ST");
    return 0;
}

int16_t _ndx_flush(NDX* ndx) {
    for (int16_t i = 1; i <= ndx::kSlots; ++i) {
        CACHE& s = ndx->c[i];
        if (s.block == 0) break;
        if (!s.update) continue;
        if (int16_t r = _ndx_write_block(ndx, s.block, s.buff)) return r;
        s.update = 0;
    }
    return 0;
}

namespace ndx {

int16_t load_path_block(NDX* ndx, uint8_t* rec) {
    const int32_t block_no = ndx->p[ndx->p_index].block;
    int16_t r = _ndx_read_cache(ndx, block_no, rec);
    if (r != DB_ERR_NOTCACHED) return r;
    if ((r = _ndx_read_block(ndx, block_no)) != 0) return r;
    if (rec != __ndx_buff) std::memcpy(rec, __ndx_buff, kBlockSize);
    return 0;
}

int16_t path_slot(NDX* ndx, int16_t* code) {
    const int32_t block_no = ndx->p[ndx->p_index].block;
    int16_t i = slot_of(ndx, block_no);
    if (i == 0) {
        *code = _ndx_read_block(ndx, block_no);
        if (*code != 0) return 0;
        i = slot_of(ndx, block_no);
        if (i == 0) *code = DB_ERR_NOTCACHED;
    }
    return i;
}

}  // namespace ndx

}  // namespace tabulo
