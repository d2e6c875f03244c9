// The per-index block cache (99 slots, least-recently-read eviction through
// the recency chain, deferred write-back) and the positioned block I/O under
// it, with the header block writer and the flush.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_clean.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

// Which slot holds which block, found without walking the slots: an
// open-addressing table of slot numbers keyed by block number, kept in the
// image area of the chain's end anchor c[100], which holds no block. Slot
// choice, the recency chain and the slots' contents are as before.
constexpr int kMapSlot = ndx::kSlots + 1;
constexpr int kBuckets = 256;   // 2 bytes each: 512 bytes

int16_t bucket(const NDX* ndx, int b) {
    int16_t v;
    std::memcpy(&v, ndx->c[kMapSlot].buff + 2 * b, 2);
    return v;
}

void set_bucket(NDX* ndx, int b, int16_t v) { std::memcpy(ndx->c[kMapSlot].buff + 2 * b, &v, 2); }

int home(int32_t block_no) { return static_cast<int>((static_cast<uint32_t>(block_no) * 2654435761u) >> 24); }

// Slot holding block_no, or 0; block 0 (the header) is never cached.
int16_t slot_of(const NDX* ndx, int32_t block_no) {
    if (block_no <= 0) return 0;
    for (int b = home(block_no);; b = (b + 1) & (kBuckets - 1)) {
        int16_t i = bucket(ndx, b);
        if (i == 0 || ndx->c[i].block == block_no) return i;
    }
}

// Enters slot i under the block it now holds.
void remember(NDX* ndx, int16_t i) {
    int b = home(ndx->c[i].block);
    while (bucket(ndx, b) != 0) b = (b + 1) & (kBuckets - 1);
    set_bucket(ndx, b, i);
}

// Removes slot i's entry while it still holds its old block, moving later
// entries of the same run back so that every lookup still finds its slot.
void forget(NDX* ndx, int16_t i) {
    int hole = home(ndx->c[i].block);
    while (bucket(ndx, hole) != i) hole = (hole + 1) & (kBuckets - 1);
    for (int j = (hole + 1) & (kBuckets - 1);; j = (j + 1) & (kBuckets - 1)) {
        int16_t k = bucket(ndx, j);
        if (k == 0) break;
        int h = home(ndx->c[k].block);
        bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (!stays) {
            set_bucket(ndx, hole, k);
            hole = j;
        }
    }
    set_bucket(ndx, hole, 0);
}

// The first free slot, or 0 when all 99 hold blocks. Slots fill in order
// and are only emptied all at once, so the used ones are 1..k.
int16_t first_free(const NDX* ndx) {
    if (ndx->c[ndx::kSlots].block != 0) return 0;
    int16_t lo = 1, hi = ndx::kSlots;   // the answer lies in [lo, hi]
    while (lo < hi) {
        int16_t mid = static_cast<int16_t>((lo + hi) / 2);
        if (ndx->c[mid].block != 0) lo = static_cast<int16_t>(mid + 1);
        else hi = mid;
    }
    return lo;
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

// Block numbers a transfer may name: 0 to next_block - 1.
static int16_t block_in_range(const NDX* ndx, int32_t block_no) {
    if (block_no < 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    if (block_no >= ndx->h.next_block) return TB_FAIL(DB_ERR_EOF, "NSEEK");
    return 0;
}

int16_t _ndx_seek(NDX* ndx, int32_t block_no) {
    if (int16_t r = block_in_range(ndx, block_no)) return r;
    int64_t off = static_cast<int64_t>(block_no) * ndx::kBlockSize;
    if (host::ops().seek(ndx->fd, off) != off) return TB_FAIL(DB_ERR_SEEK, "NSEEK");
    return 0;
}

// Reads block_no from the file (or, for a handle that keeps clean blocks,
// from the image kept of it) into __ndx_buff and judges it; the 99 slots are
// not touched.
static int16_t read_from_file(NDX* ndx, int32_t block_no) {
    if (int16_t r = block_in_range(ndx, block_no)) return r;
    // A transaction's blocks are its own until it commits.
    const bool held = ndx::held_get(ndx, block_no, __ndx_buff);
    const bool kept = held || ndx::clean_get(ndx, block_no, __ndx_buff);
    if (!kept) {
        if (int16_t r = _ndx_seek(ndx, block_no)) return r;
        const host::Ops& os = host::ops();
        int32_t n = os.read(ndx->fd, __ndx_buff, ndx::kBlockSize);
        if (n < 0) return TB_FAIL(os.eof(ndx->fd) == 1 ? DB_ERR_EOF : DB_ERR_IO, "NREAD");
        // A file shorter than next_block blocks: reading at its end.
        if (n < ndx::kBlockSize) return TB_FAIL(DB_ERR_EOF, "NREAD");
    }
    // A kept image is judged again: whether a block is the root may change.
    if (ndx::node_problem(ndx, __ndx_buff, block_no == ndx->h.root_block))
        return TB_FAIL(DB_ERR_IO, "NREAD");
    if (!kept) ndx::clean_put(ndx, block_no, __ndx_buff);
    return 0;
}

int16_t _ndx_read_block(NDX* ndx, int32_t block_no) {
    ndx->p[ndx->p_index].block = block_no;
    // Block 0 is the header; it is never read as a node.
    if (block_no == 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    if (int16_t i = slot_of(ndx, block_no)) {
        CACHE& s = ndx->c[i];
        // Cached images were judged when read; only the empty-block rule
        // depends on where the block is met.
        if (ndx::count_of(s.buff) == 0 && !ndx::is_branch(s.buff) && block_no != ndx->h.root_block)
            return TB_FAIL(DB_ERR_IO, "NREAD");
        std::memcpy(__ndx_buff, s.buff, ndx::kBlockSize);
        chg_adr(ndx, i);
        return 0;
    }
    int16_t free_slot = first_free(ndx);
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
        forget(ndx, slot);
    }
    CACHE& s = ndx->c[slot];
    std::memcpy(s.buff, __ndx_buff, ndx::kBlockSize);
    s.block = block_no;
    s.update = 0;
    remember(ndx, slot);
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

// The header block from ndx->h, with the left-open mark or without it.
namespace ndx {
int16_t write_header(NDX* ndx, bool left_open) {
    const host::Ops& os = host::ops();
    if (os.seek(ndx->fd, 0) != 0) return TB_FAIL(DB_ERR_SEEK, "NWRIT1ST");
    std::memset(__db_buff, 0, sizeof __db_buff);
    // Deferred, the file still holds the blocks of the last checkpoint: its
    // header names that checkpoint's root and next block.
    NDX_HEADER h = ndx->h;
    if (ndx::deferred(ndx)) {
        h.root_block = load_i32(ndx->c[0].buff + ndx::kStateRoot);
        h.next_block = load_i32(ndx->c[0].buff + ndx::kStateNext);
    }
    ndx::encode_header(h, __db_buff);
    if (left_open) __db_buff[ndx::kLeftOpenByte] = ndx::kLeftOpen;
    store_u32(__db_buff + ndx::kCounterByte, ndx::counter_of(ndx));
    if (os.write(ndx->fd, __db_buff, ndx::kBlockSize) != ndx::kBlockSize)
        return TB_FAIL(DB_ERR_IO, "NWRIT1ST");
    return 0;
}
}  // namespace ndx
using ndx::write_header;

int16_t _ndx_write_block(NDX* ndx, int32_t block_no, const uint8_t* rec) {
    // Block 0 is the header; only _ndx_write_first_block writes it.
    if (block_no == 0) return TB_FAIL(DB_ERR_BOF, "NSEEK");
    if (int16_t r = block_in_range(ndx, block_no)) return r;
    // Within a transaction the block stays in memory: the file is as the
    // transaction found it until the commit.
    // Deferred, it stays in memory to the next checkpoint, under the mark a
    // kill must leave.
    if (ndx::deferred(ndx) && ndx->update != ndx::kMarkOnDisk) {
        if (int16_t r = ndx::mark_changing(ndx)) return r;
    }
    if (ndx::holding(ndx)) return ndx::held_put(ndx, block_no, rec);
    // A changed block may reach the disk only under a marked header, so
    // that a writer killed from here on leaves an index that says so; in a
    // step of a shared handle, only under a header with a raised counter.
    if (ndx->update != ndx::kMarkOnDisk || ndx::raising(ndx)) {
        if (int16_t r = ndx::mark_changing(ndx)) return r;
    }
    // A step keeps what the block held before, to put back if it fails.
    if (int16_t r = ndx::keep_before(ndx, block_no)) return r;
    if (int16_t r = _ndx_seek(ndx, block_no)) return r;
    if (host::ops().write(ndx->fd, rec, ndx::kBlockSize) != ndx::kBlockSize) {
        ndx::clean_drop(ndx, block_no);  // part of it may be on disk
        return TB_FAIL(DB_ERR_IO, "NWRITE");
    }
    ndx::clean_put(ndx, block_no, rec);
    return 0;
}

int16_t _ndx_write_first_block(NDX* ndx) {
    // The mark stays while another open claims the index for writing: the
    // last writer's header clears it.
    const int16_t others = host::ops().others_writing(ndx->fd);
    if (others < 0) return TB_FAIL(DB_ERR_IO, "NWRIT1ST");
    return write_header(ndx, others == 1);
}

namespace ndx {
bool raising(const NDX* ndx) { return ndx->c[0].buff[kStateInStep] && !ndx->c[0].buff[kStateRaised]; }

int16_t mark_changing(NDX* ndx) {
    // An index opened read only cannot change on disk: its changes stay in
    // the cache, and the writes that would store them fail.
    if ((ndx->open_mode & 0x06) == 0) return 0;
    // A transaction writes nothing before its commit, the mark included.
    if (holding(ndx) && !deferred(ndx)) return 0;
    const bool raise = raising(ndx);
    if (ndx->update == kMarkOnDisk && !raise) return 0;
    // The claim first: between the two, a reader sees a live writer.
    if (ndx->update != kMarkOnDisk && host::ops().claim_writing(ndx->fd, 1) != 0)
        return TB_FAIL(DB_ERR_IO, "NWRIT1ST");
    // A header write that fails may have stored the raised counter all the
    // same: the step counts as raised, so that its end (or its undo) writes
    // the header again.
    if (raise) {
        set_counter(ndx, counter_of(ndx) + 1);
        ndx->c[0].buff[kStateRaised] = 1;
    }
    if (int16_t r = write_header(ndx, true)) return r;
    ndx->update = kMarkOnDisk;
    return 0;
}
}  // namespace ndx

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

void clear_cache(NDX* ndx) {
    for (CACHE& s : ndx->c) {
        s.update = 0;
        s.prior = 0;
        s.next = 0;
        s.block = 0;
    }
    std::memset(ndx->c[kMapSlot].buff, 0, sizeof ndx->c[kMapSlot].buff);
    clean_clear(ndx);
}

}  // namespace ndx

}  // namespace tabulo
