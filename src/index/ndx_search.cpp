// Search and navigation: descent to a key, to the first or last entry, and
// single steps forwards and backwards along the search path. The descents
// and steps are loops rather than recursion, so a malformed file can cost at
// most the path's depth, never the stack.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

// Hands back the leaf entry at position i of __ndx_buff, and keeps its key
// as the one the next step starts from.
void arrive(NDX* ndx, int32_t i, int32_t* rec_no) {
    const uint8_t* e = ndx::entry(ndx, __ndx_buff, i);
    const size_t len = static_cast<size_t>(ndx->h.key_length);
    *rec_no = ndx::record_of(e);
    std::memcpy(__ndx_key, ndx::key_of(e), len);
    std::memcpy(ndx->c[0].buff + ndx::kStateLast, ndx::key_of(e), len);
    store_i32(ndx->c[0].buff + ndx::kStateLastRecord, *rec_no);
    ndx->c[0].buff[ndx::kStateHasLast] = 1;
}

// A search or a descent begins afresh: no walk is to be resumed.
void start_over(NDX* ndx) {
    ndx->p_index = 0;
    ndx::forget_last(ndx);
    ndx->c[0].buff[ndx::kStateMoved] = 0;
}

// A step's arrival, checked against the key the read before arrived at:
// going forwards (direction 1) no key may be below it, backwards (-1) none
// above. An index met out of order is refused for changes from then on; the
// step has arrived all the same, so that a walk that reports it may go on.
int16_t arrive_in_order(NDX* ndx, int32_t i, int32_t* rec_no, int direction, const char* module) {
    uint8_t before[ndx::kMaxKey];
    const bool had = ndx->c[0].buff[ndx::kStateHasLast] != 0;
    if (had) std::memcpy(before, ndx->c[0].buff + ndx::kStateLast, static_cast<size_t>(ndx->h.key_length));
    arrive(ndx, i, rec_no);
    if (had && ndx::compare_key(ndx, __ndx_key, before) * direction < 0) {
        ndx::set_out_of_order(ndx);
        return TB_FAIL(DB_ERR_ORDER, module);
    }
    return 0;
}

// Whether the counted keys of the block in __ndx_buff are in key order. A
// search looks in no block out of order: an index of an older version, its
// numeric keys ordered by their bytes, would hide keys it holds, and an
// insertion would put its entry where no other program looks for it. The
// NDX header has no field that tells the two orders apart, so each block
// the search reads is the test (a block holds a few dozen keys at most).
bool block_in_order(const NDX* ndx) {
    const int32_t count = ndx::count_of(__ndx_buff);
    for (int32_t i = 1; i < count; ++i)
        if (ndx::compare_key(ndx, ndx::key_of(ndx::entry(ndx, __ndx_buff, i - 1)),
                             ndx::key_of(ndx::entry(ndx, __ndx_buff, i))) > 0)
            return false;
    return true;
}

// First counted position whose key is not below key, or count: in a branch
// the rightmost entry is chosen when every counted key is below key.
int32_t lower_bound(const NDX* ndx, const char* key) {
    int32_t lo = 0, hi = ndx::count_of(__ndx_buff);
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (ndx::compare_key(ndx, ndx::key_of(ndx::entry(ndx, __ndx_buff, mid)), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

int16_t _ndx_find(NDX* ndx, const char* key, int32_t* rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NFIND");
    start_over(ndx);  // a search that arrives nowhere leaves no key to step from
    return ndx_search(ndx, key, ndx->h.root_block, rec_no);
}

int16_t ndx_search(NDX* ndx, const char* key, int32_t block_no, int32_t* rec_no) {
    for (;;) {
        if (ndx->p_index + 1 > ndx::kSearchLevels) return TB_FAIL(DB_ERR_DEPTH, "NFIND");
        // A block the tree names but the file ends before is damage, not the
        // end of the keys: an insertion that took it for the end would build
        // a block from what the read left behind.
        if (int16_t r = _ndx_read_block(ndx, block_no))
            return r == DB_ERR_EOF ? TB_FAIL(DB_ERR_IO, "NREAD") : r;
        if (!block_in_order(ndx)) {
            ndx::set_out_of_order(ndx);
            return TB_FAIL(DB_ERR_ORDER, "NFIND");
        }
        int32_t count = ndx::count_of(__ndx_buff);
        int32_t i = lower_bound(ndx, key);
        ndx->p[ndx->p_index].index = static_cast<int16_t>(i);
        if (ndx::is_branch(__ndx_buff)) {
            block_no = ndx::child_of(ndx::entry(ndx, __ndx_buff, i));
            ++ndx->p_index;
            continue;
        }
        if (i == count) return TB_FAIL(DB_ERR_EOF, "NFIND");
        arrive(ndx, i, rec_no);
        if (ndx::compare_key(ndx, __ndx_key, key) == 0) return 0;
        return TB_FAIL(DB_ERR_NOMATCH, "NFIND");
    }
}

// The leftmost descent: no key is sought, as none precedes every other key
// (numeric keys below zero precede zero bytes).
int16_t _ndx_find_first(NDX* ndx, int32_t* rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NFIRST");
    start_over(ndx);
    int32_t block_no = ndx->h.root_block;
    for (;;) {
        if (ndx->p_index + 1 > ndx::kSearchLevels) return TB_FAIL(DB_ERR_DEPTH, "NFIND");
        if (int16_t r = _ndx_read_block(ndx, block_no))
            return r == DB_ERR_EOF ? TB_FAIL(DB_ERR_IO, "NREAD") : r;
        ndx->p[ndx->p_index].index = 0;
        if (ndx::is_branch(__ndx_buff)) {
            block_no = ndx::child_of(ndx::entry(ndx, __ndx_buff, 0));
            ++ndx->p_index;
            continue;
        }
        if (ndx::count_of(__ndx_buff) == 0) return TB_FAIL(DB_ERR_EOF, "NFIND");
        arrive(ndx, 0, rec_no);
        return 0;
    }
}

int16_t _ndx_find_last(NDX* ndx, int32_t* rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NLAST");
    start_over(ndx);
    return ndx_last(ndx, ndx->h.root_block, rec_no);
}

int16_t ndx_last(NDX* ndx, int32_t block_no, int32_t* rec_no) {
    for (;;) {
        if (ndx->p_index + 1 > ndx::kSearchLevels) return TB_FAIL(DB_ERR_DEPTH, "NLAST");
        if (int16_t r = _ndx_read_block(ndx, block_no)) return r;
        int32_t count = ndx::count_of(__ndx_buff);
        PATH& at = ndx->p[ndx->p_index];
        at.index = static_cast<int16_t>(count);
        if (ndx::is_branch(__ndx_buff)) {
            block_no = ndx::child_of(ndx::entry(ndx, __ndx_buff, count));
            ++ndx->p_index;
            continue;
        }
        // An empty index has no last entry; the position stays at its end.
        if (count == 0) return TB_FAIL(DB_ERR_EOF, "NLAST");
        at.index = static_cast<int16_t>(count - 1);
        arrive(ndx, count - 1, rec_no);
        return 0;
    }
}

int16_t ndx_resume(NDX* ndx, int direction) {
    if (!ndx || !ndx->c[0].buff[ndx::kStateMoved]) return 0;
    if (!ndx->c[0].buff[ndx::kStateHasLast]) {
        // No entry reached yet: the walk stays where a fresh open stands.
        start_over(ndx);
        ndx->p[0].block = 0;
        return 0;
    }
    const size_t len = static_cast<size_t>(ndx->h.key_length);
    char key[ndx::kMaxKey];
    std::memcpy(key, ndx->c[0].buff + ndx::kStateLast, len);
    const int32_t wanted = load_i32(ndx->c[0].buff + ndx::kStateLastRecord);
    // Equal keys lie together: the first of them, then on to the record.
    int32_t rec_no = 0;
    int16_t r = _ndx_find(ndx, key, &rec_no);
    while (r == 0 && rec_no != wanted && ndx::compare_key(ndx, __ndx_key, key) == 0)
        r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &rec_no);
    if (r == 0 && rec_no == wanted && ndx::compare_key(ndx, __ndx_key, key) == 0) return 0;
    const bool arrived = r == 0 || r == DB_ERR_NOMATCH;
    if (!arrived && r != DB_ERR_EOF) return r;
    // The entry is gone: the walk stands on the one after it. A step
    // forwards is to arrive there, so the position goes back before it; a
    // step backwards goes before it as it is. The key the walk last gave
    // stays the bound its order is checked against.
    if (arrived && direction > 0) --ndx->p[ndx->p_index].index;
    std::memcpy(ndx->c[0].buff + ndx::kStateLast, key, len);
    ndx->c[0].buff[ndx::kStateHasLast] = 1;
    return 0;
}

int32_t _ndx_find_owner(NDX* ndx) {
    if (--ndx->p_index >= 0) return ndx->p[ndx->p_index].block;
    ndx->p_index = 0;
    return TB_FAIL(DB_ERR_NOMATCH, "NOWNER");
}

int16_t _ndx_next(NDX* ndx, int32_t block_no, int32_t* rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NNEXT");
    for (;;) {
        record_block(block_no, error_state().err_block[1]);
        // No search since the open: the path names the header block.
        if (block_no == 0) {
            record_block(error_state().err_block[0], 0);
            return TB_FAIL(DB_ERR_EOF, "NNEXT");
        }
        if (int16_t r = _ndx_read_block(ndx, block_no)) return r;
        record_block(error_state().err_block[0], ndx::child_of(ndx::entry(ndx, __ndx_buff, 0)));
        const int32_t count = ndx::count_of(__ndx_buff);
        PATH& at = ndx->p[ndx->p_index];
        // A position left below -1 (a stale path) restarts the block.
        int32_t i = at.index < -1 ? 0 : at.index + 1;
        at.index = static_cast<int16_t>(i);
        if (ndx::is_branch(__ndx_buff)) {
            if (i <= count) {
                if (ndx->p_index + 1 >= ndx::kSearchLevels) return TB_FAIL(DB_ERR_DEPTH, "NNEXT");
                block_no = ndx::child_of(ndx::entry(ndx, __ndx_buff, i));
                ndx->p[++ndx->p_index].index = -1;
                continue;
            }
            if (i > count + 1) {
                at.index = static_cast<int16_t>(count + 1);
                return TB_FAIL(DB_ERR_VALUE, "NNEXT");
            }
        } else {
            if (i < count) return arrive_in_order(ndx, i, rec_no, 1, "NNEXT");
            if (i > count) {
                at.index = static_cast<int16_t>(count);
                return TB_FAIL(DB_ERR_EOF, "NNEXT");
            }
        }
        // This block is done: continue in its parent, past this child.
        int32_t owner = _ndx_find_owner(ndx);
        if (owner < -1) return TB_FAIL(DB_ERR_EOF, "NNEXT");
        block_no = owner;
    }
}

int16_t _ndx_prior(NDX* ndx, int32_t block_no, int32_t* rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NPRIOR");
    for (;;) {
        // No search since the open: the path names the header block.
        if (block_no == 0) return TB_FAIL(DB_ERR_BOF, "NPRIOR");
        if (int16_t r = _ndx_read_block(ndx, block_no)) return r;
        const bool branch = ndx::is_branch(__ndx_buff);
        const int32_t count = ndx::count_of(__ndx_buff);
        const int32_t end = branch ? count + 1 : count;
        PATH& at = ndx->p[ndx->p_index];
        // 42 marks a level just entered from above: start after its last
        // entry. A position beyond the end (a stale path) is treated alike.
        int32_t i = (at.index == ndx::kMaxEntries || at.index > end ? end : at.index) - 1;
        if (i >= 0) {
            at.index = static_cast<int16_t>(i);
            if (!branch) return arrive_in_order(ndx, i, rec_no, -1, "NPRIOR");
            if (ndx->p_index + 1 >= ndx::kSearchLevels) return TB_FAIL(DB_ERR_DEPTH, "NPRIOR");
            block_no = ndx::child_of(ndx::entry(ndx, __ndx_buff, i));
            ndx->p[++ndx->p_index].index = ndx::kMaxEntries;
            continue;
        }
        at.index = -1;
        int32_t owner = _ndx_find_owner(ndx);
        if (owner < -1) return TB_FAIL(DB_ERR_BOF, "NPRIOR");
        block_no = owner;
    }
}

}  // namespace tabulo
