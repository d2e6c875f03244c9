// Steps of an index that other handles may change at the same time: the
// header's change counter compared and raised around each step, the blocks
// a step overwrote kept as they were, and put back when the step cannot be
// written whole, so that a failed step leaves the index as it found it.
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>
#include <algorithm>

#include "common/error.h"
#include "common/le.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_clean.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace ndx {

namespace {

// The images a step overwrote, in the order it first wrote them.
struct Kept {
    int32_t count;
    int32_t capacity;
    struct Block {
        int32_t number;
        uint8_t image[kBlockSize];
    } blocks[1];
};

Kept* kept_of(const NDX* ndx) {
    Kept* k;
    std::memcpy(&k, ndx->c[0].buff + kStateKept, sizeof k);
    return k;
}

void set_kept(NDX* ndx, Kept* k) { std::memcpy(ndx->c[0].buff + kStateKept, &k, sizeof k); }

size_t kept_bytes(int32_t capacity) {
    return offsetof(Kept, blocks) + sizeof(Kept::Block) * static_cast<size_t>(capacity);
}

// Room for one more image: false without memory.
bool make_room(NDX* ndx) {
    Kept* k = kept_of(ndx);
    if (k && k->count < k->capacity) return true;
    const int32_t capacity = k ? k->capacity * 2 : 8;
    auto* grown = static_cast<Kept*>(host::ops().alloc(kept_bytes(capacity)));
    if (!grown) return false;
    if (k) {
        std::memcpy(grown, k, kept_bytes(k->count));
        host::ops().release(k);
    } else {
        grown->count = 0;
    }
    grown->capacity = capacity;
    set_kept(ndx, grown);
    return true;
}

}  // namespace

int16_t keep_before(NDX* ndx, int32_t block_no) {
    if (!ndx->c[0].buff[kStateKeeping]) return 0;
    // A block past the step's first next block is new: nothing to put back.
    if (block_no >= load_i32(ndx->c[0].buff + kStateNext)) return 0;
    if (Kept* k = kept_of(ndx))
        for (int32_t i = 0; i < k->count; ++i)
            if (k->blocks[i].number == block_no) return 0;
    if (!make_room(ndx)) return TB_FAIL(DB_ERR_NOMEM, "NSHARE");
    Kept* k = kept_of(ndx);
    Kept::Block& b = k->blocks[k->count];
    const host::Ops& os = host::ops();
    const int64_t at = static_cast<int64_t>(block_no) * kBlockSize;
    if (os.seek(ndx->fd, at) != at || os.read(ndx->fd, b.image, kBlockSize) != kBlockSize)
        return TB_FAIL(DB_ERR_IO, "NSHARE");
    b.number = block_no;
    ++k->count;
    return 0;
}

namespace {

// The blocks a transaction changed, by number.
struct Image {
    uint8_t bytes[kBlockSize];
};
using Held = std::unordered_map<int32_t, Image>;

Held* held_of(const NDX* ndx) {
    Held* h;
    std::memcpy(&h, ndx->c[0].buff + kStateHeld, sizeof h);
    return h;
}

void set_held(NDX* ndx, Held* h) { std::memcpy(ndx->c[0].buff + kStateHeld, &h, sizeof h); }

}  // namespace

bool held_get(const NDX* ndx, int32_t block_no, uint8_t* out) {
    const Held* h = held_of(ndx);
    if (!h) return false;
    auto it = h->find(block_no);
    if (it == h->end()) return false;
    std::memcpy(out, it->second.bytes, kBlockSize);
    return true;
}

int16_t held_put(NDX* ndx, int32_t block_no, const uint8_t* image) {
    try {
        Held* h = held_of(ndx);
        if (!h) {
            h = new Held;
            set_held(ndx, h);
        }
        std::memcpy((*h)[block_no].bytes, image, kBlockSize);
        if (block_no >= held_end(ndx)) store_i32(ndx->c[0].buff + kStateHeldEnd, block_no + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "NHOLD");
    }
}

int32_t held_end(const NDX* ndx) { return load_i32(ndx->c[0].buff + kStateHeldEnd); }

void release_held(NDX* ndx) {
    delete held_of(ndx);
    set_held(ndx, nullptr);
    store_i32(ndx->c[0].buff + kStateHeldEnd, 0);
}

void release_kept(NDX* ndx) {
    if (Kept* k = kept_of(ndx)) host::ops().release(k);
    set_kept(ndx, nullptr);
}

// Every block a step overwrote gets its image back; the images leave.
int16_t put_back_kept(NDX* ndx) {
    const host::Ops& os = host::ops();
    int16_t result = 0;
    if (Kept* k = kept_of(ndx)) {
        for (int32_t i = 0; i < k->count; ++i) {
            const int64_t at = static_cast<int64_t>(k->blocks[i].number) * kBlockSize;
            if (os.seek(ndx->fd, at) != at || os.write(ndx->fd, k->blocks[i].image, kBlockSize) != kBlockSize)
                result = TB_FAIL(DB_ERR_IO, "NSHARE");
        }
    }
    release_kept(ndx);
    return result;
}

// The header written marked at a step's end or undo. Also when the step's
// own mark never reached the disk (that write failed, the counter raised
// all the same), the mark is now there: the handle holds the writing claim
// and keeps the header to rewrite, so that its close clears the mark.
int16_t write_marked(NDX* ndx) {
    if (int16_t r = write_header(ndx, true)) return r;
    if (ndx->update != kMarkOnDisk && host::ops().claim_writing(ndx->fd, 1) != 0)
        return TB_FAIL(DB_ERR_IO, "NSHARE");
    ndx->update = kMarkOnDisk;
    return 0;
}

}  // namespace ndx

using namespace ndx;

int16_t ndx_refresh(NDX* ndx) {
    const host::Ops& os = host::ops();
    // The counter alone first: most steps find it as they left it.
    uint8_t raw[kBlockSize];
    if (os.seek(ndx->fd, kCounterByte) != kCounterByte || os.read(ndx->fd, raw, 4) != 4)
        return TB_FAIL(DB_ERR_IO, "NSHARE");
    const uint32_t counter = load_u32(raw);
    // Odd between a step's first write and its last: under the lock no live
    // writer is there, so one died half-way and the blocks may disagree.
    if (counter & 1u) return TB_FAIL(DB_ERR_NDX, "NLEFTOPEN");
    if (counter == counter_of(ndx)) return 0;
    if (os.seek(ndx->fd, 0) != 0 || os.read(ndx->fd, raw, kBlockSize) < kHeaderSize)
        return TB_FAIL(DB_ERR_IO, "NSHARE");
    NDX_HEADER h;
    decode_header(raw, &h);
    // Another program that made the index again made a different one.
    if (header_problem(h) || h.key_length != ndx->h.key_length || h.is_num_key != ndx->h.is_num_key ||
        h.entry_length != ndx->h.entry_length)
        return TB_FAIL(DB_ERR_DEFINITION, "NSHARE");
    // Blocks this handle changed are on disk at the end of each of its
    // steps: what it holds is only what it read, now out of date.
    clear_cache(ndx);
    ndx->h.root_block = h.root_block;
    ndx->h.next_block = h.next_block;
    set_counter(ndx, counter);
    ndx->c[0].buff[kStateMoved] = 1;
    return 0;
}

void ndx_step_begin(NDX* ndx) {
    uint8_t* st = ndx->c[0].buff;
    st[kStateInStep] = 1;
    st[kStateRaised] = 0;
    st[kStateKeeping] = 1;
    store_i32(st + kStateRoot, ndx->h.root_block);
    store_i32(st + kStateNext, ndx->h.next_block);
    store_u32(st + kStateStartCounter, counter_of(ndx));
}

// A step over: not in one, nothing raised, no overwritten block kept.
static void end_step_flags(uint8_t* st) {
    st[kStateInStep] = 0;
    st[kStateRaised] = 0;
    st[kStateKeeping] = 0;
}

int16_t ndx_step_end(NDX* ndx) {
    const bool raised = ndx->c[0].buff[kStateRaised] != 0;
    // Raising stops first, so that the flush's writes do not raise again.
    ndx->c[0].buff[kStateInStep] = 0;
    ndx->c[0].buff[kStateRaised] = 0;
    if (!raised) {
        // A step may still have changed blocks it did not write yet.
        bool dirty = false;
        for (int16_t i = 1; i <= kSlots && ndx->c[i].block != 0; ++i) dirty = dirty || ndx->c[i].update;
        if (!dirty) return 0;
        ndx->c[0].buff[kStateInStep] = 1;
        int16_t r = mark_changing(ndx);
        ndx->c[0].buff[kStateInStep] = 0;
        ndx->c[0].buff[kStateRaised] = 0;
        if (r != 0) return r;
    }
    if (int16_t r = _ndx_flush(ndx)) return r;
    const uint32_t before = counter_of(ndx);
    set_counter(ndx, before + 1);
    int16_t r = write_marked(ndx);
    if (r != 0) set_counter(ndx, before);
    return r;
}

void ndx_step_done(NDX* ndx) {
    ndx->c[0].buff[kStateKeeping] = 0;
    release_kept(ndx);
}

void ndx_txn_begin(NDX* ndx) { ndx->c[0].buff[kStateHolding] = kHoldTxn; }

void ndx_defer_begin(NDX* ndx) {
    if (!ndx || ndx->c[0].buff[kStateHolding] != 0 || (ndx->open_mode & 0x06) == 0) return;
    uint8_t* st = ndx->c[0].buff;
    st[kStateHolding] = kHoldDeferred;
    store_i32(st + kStateRoot, ndx->h.root_block);
    store_i32(st + kStateNext, ndx->h.next_block);
}

void ndx_defer_flush_begin(NDX* ndx) {
    uint8_t* st = ndx->c[0].buff;
    st[kStateInStep] = 1;
    st[kStateRaised] = 0;
    st[kStateKeeping] = 1;
    store_u32(st + kStateStartCounter, counter_of(ndx));
    // Not deferred from here on: the blocks go to the file.
    st[kStateHolding] = kHoldTxn;
    st[kStateFlushing] = 1;
}

bool ndx_deferred(const NDX* ndx) { return ndx && deferred(ndx); }

void ndx_defer_flush_done(NDX* ndx) {
    ndx->c[0].buff[kStateFlushing] = 0;
    release_held(ndx);
}

int16_t ndx_defer_flush_undo(NDX* ndx) {
    uint8_t* st = ndx->c[0].buff;
    end_step_flags(st);
    st[kStateFlushing] = 0;
    int16_t result = put_back_kept(ndx);
    // Blocks the step wrote from the cache are the file's no more: they are
    // to be written again, and no clean image stands for the file.
    for (int16_t i = 1; i <= kSlots && ndx->c[i].block != 0; ++i) ndx->c[i].update = 1;
    clean_clear(ndx);
    st[kStateHolding] = kHoldDeferred;
    set_counter(ndx, load_u32(st + kStateStartCounter) + 2);
    if (result == 0) result = write_marked(ndx);
    return result;
}

size_t ndx_held_bytes(const NDX* ndx) {
    const Held* h = held_of(ndx);
    return h ? h->size() * (sizeof(Image) + 32) : 0;
}

int16_t ndx_txn_commit(NDX* ndx) {
    ndx->c[0].buff[kStateHolding] = 0;
    Held* h = held_of(ndx);
    if (!h) return 0;
    // In block order, so that the file grows as it is written.
    std::vector<int32_t> order;
    try {
        order.reserve(h->size());
        for (const auto& [number, image] : *h) order.push_back(number);
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "NHOLD");
    }
    std::sort(order.begin(), order.end());
    for (int32_t number : order) {
        // A block past the next block belonged to a split taken back since.
        if (number >= ndx->h.next_block) continue;
        if (int16_t r = _ndx_write_block(ndx, number, (*h)[number].bytes)) return r;
    }
    // A deferred index's checkpoint keeps them until it is written whole.
    if (!ndx->c[0].buff[kStateFlushing]) release_held(ndx);
    return 0;
}

void ndx_txn_rollback(NDX* ndx) {
    uint8_t* st = ndx->c[0].buff;
    st[kStateHolding] = 0;
    end_step_flags(st);
    release_held(ndx);
    release_kept(ndx);
    clear_cache(ndx);
    ndx->h.root_block = load_i32(st + kStateRoot);
    ndx->h.next_block = load_i32(st + kStateNext);
}

int16_t ndx_step_undo(NDX* ndx) {
    uint8_t* st = ndx->c[0].buff;
    end_step_flags(st);
    int16_t result = put_back_kept(ndx);
    release_held(ndx);
    st[kStateHolding] = 0;
    // What the cache holds is the failed step's.
    clear_cache(ndx);
    ndx->h.root_block = load_i32(st + kStateRoot);
    ndx->h.next_block = load_i32(st + kStateNext);
    // Past the step's first counter, never back to it: a reader that ran
    // unlocked through the undone writes must see that something moved.
    set_counter(ndx, load_u32(st + kStateStartCounter) + 2);
    if (result == 0) result = write_marked(ndx);
    return result;
}

}  // namespace tabulo
