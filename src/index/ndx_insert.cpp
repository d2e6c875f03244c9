// Insertion: an entry goes into its leaf block before any equal key; a full
// block is split into a lower half that keeps its number and an upper half
// in a new block, and the parent gains an entry, up to a new root.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

void copy_key(const NDX* ndx, void* dst, const void* src) {
    std::memcpy(dst, src, static_cast<size_t>(ndx->h.key_length));
}

// True when every block of the search path is full, so that the insertion
// would split the root. The path blocks were all read by the search just
// made, so they are among the 99 most recently read and cached.
int16_t path_all_full(NDX* ndx, bool* full) {
    const int32_t cap = ndx->h.number_of_entry;
    *full = ndx::count_of(__ndx_buff) >= cap;
    uint8_t image[ndx::kBlockSize];
    for (int k = ndx->p_index - 1; k >= 0 && *full; --k) {
        if (int16_t r = _ndx_read_cache(ndx, ndx->p[k].block, image)) return r;
        *full = ndx::entries_of(image) >= cap;
    }
    return 0;
}

// A split changes the blocks of the search path from the leaf up; they must
// all be in the cache, so that storing them cannot fail half-way (the
// search that just read them leaves them there).
int16_t path_cached(NDX* ndx) {
    uint8_t image[ndx::kBlockSize];
    for (int k = ndx->p_index; k >= 0; --k)
        if (_ndx_read_cache(ndx, ndx->p[k].block, image) != 0) return TB_FAIL(DB_ERR_NOTCACHED, "NAPND");
    return 0;
}

// A split's new blocks go at next_block and on, which must lie within a
// block of the end of the file: a damaged next_block would otherwise have
// the write grow the file to wherever it points.
int16_t room_for_split(NDX* ndx) {
    int64_t size = host::ops().size(ndx->fd);
    if (size < 0) return TB_FAIL(DB_ERR_IO, "NAPND");
    // A transaction's new blocks are held in memory: the file ends, for it,
    // after the last of them.
    if (ndx::holding(ndx)) {
        const int64_t held_end = static_cast<int64_t>(ndx::held_end(ndx)) * ndx::kBlockSize;
        if (held_end > size) size = held_end;
    }
    const int64_t place = static_cast<int64_t>(ndx->h.next_block) * ndx::kBlockSize;
    if (place > size && place - size > ndx::kBlockSize) return TB_FAIL(DB_ERR_DEFINITION, "NAPND");
    return 0;
}

int16_t append(NDX* ndx, char* key, int32_t rec_no) {
    // Leaf entries name records from 1 on; anything else would make a block
    // that reads back as damaged. NaN and the infinities have no place among
    // the values other programs order.
    if (rec_no < 1 || !ndx::storable_key(ndx, key)) return TB_FAIL(DB_ERR_VALUE, "NAPND");
    if (ndx::out_of_order(ndx)) return TB_FAIL(DB_ERR_ORDER, "NAPND");
    int32_t found = 0;
    int16_t r = _ndx_find(ndx, key, &found);
    // The search refuses a block out of key order (DB_ERR_ORDER): an entry
    // put there would be where no other program looks for it.
    if (r != 0 && r != DB_ERR_NOMATCH && r != DB_ERR_EOF) return r;
    if (r == 0 && ndx->h.is_unique) return TB_FAIL(DB_ERR_DUPLICATE, "NAPND");
    // Refuse, before anything changes, an insertion the file cannot take: a
    // root split beyond the searchable depth, or blocks past the file limit.
    if (ndx->h.next_block > ndx::kMaxBlocks - 2 * ndx::kPathLevels)
        return TB_FAIL(DB_ERR_IO, "NAPND");
    if (ndx->p_index + 1 >= ndx::kSearchLevels) {
        bool full = false;
        if ((r = path_all_full(ndx, &full)) != 0) return r;
        if (full) return TB_FAIL(DB_ERR_DEPTH, "NAPND");
    }
    if (ndx::count_of(__ndx_buff) >= ndx->h.number_of_entry &&
        ((r = path_cached(ndx)) != 0 || (r = room_for_split(ndx)) != 0))
        return r;
    // Marked before anything changes, also in the cache: the table may hold
    // the record this entry is for before the block reaches the disk.
    if ((r = ndx::mark_changing(ndx)) != 0) return r;
    return ndx_add(ndx, 0, rec_no, __ndx_buff, key);
}

}  // namespace

int16_t _ndx_append(NDX* ndx, char* key, int32_t rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NAPND");
    int16_t r = append(ndx, key, rec_no);
    // The path now names the changed blocks: a step from it is not checked
    // against the key the search arrived at.
    ndx::forget_last(ndx);
    return r;
}

int16_t ndx_add(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key) {
    const int32_t n = ndx::count_of(rec) + (block_no != 0 ? 1 : 0);
    if (n >= ndx->h.number_of_entry) return ndx_devide(ndx, block_no, rec_no, rec, key);
    const int16_t pos = ndx->p[ndx->p_index].index;
    if (pos < 0 || pos > n) return TB_FAIL(DB_ERR_IO, "NAPND");  // a path not of this block
    _ndx_insert(ndx, pos, block_no, rec_no, key, rec);
    if (int16_t r = _ndx_cache_write_block(ndx, ndx->p[ndx->p_index].block, rec)) return r;
    // A new last (or rightmost) entry is the block's new highest key.
    if (pos == n) return _ndx_mod_block(ndx, key);
    return 0;
}

void _ndx_insert(NDX* ndx, int16_t idx, int32_t blk_no, int32_t rec_no, const char* key,
                 uint8_t* rec) {
    const int32_t len = ndx->h.entry_length;
    const int32_t off = ndx::entry_off(ndx, idx);
    if (idx < 0 || off > ndx::kBlockSize - len) return;  // no room: callers never ask
    std::memmove(rec + off + len, rec + off, static_cast<size_t>(ndx::kBlockSize - off - len));
    store_i32(rec + off, blk_no);
    store_i32(rec + off + 4, rec_no);
    copy_key(ndx, rec + off + 8, key);
    ndx::set_count(rec, ndx::count_of(rec) + 1);
}

void _ndx_devide_block(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key,
                       uint8_t* dev_rec, char* dev_key) {
    const int32_t cap = ndx->h.number_of_entry;
    const int32_t m = cap / 2;
    const int32_t k = cap - m;
    const int32_t branch = block_no != 0 ? 1 : 0;
    const int32_t i = ndx->p[ndx->p_index].index;
    ndx::set_count(dev_rec, m - branch);
    std::memcpy(ndx::entry(ndx, dev_rec, 0), ndx::entry(ndx, rec, k),
                static_cast<size_t>(m * ndx->h.entry_length));
    const bool up = i >= k;
    ndx::set_count(rec, k - branch);
    if (up)
        _ndx_insert(ndx, static_cast<int16_t>(i - k), block_no, rec_no, key, dev_rec);
    else
        _ndx_insert(ndx, static_cast<int16_t>(i), block_no, rec_no, key, rec);
    copy_key(ndx, key, ndx::key_of(ndx::entry(ndx, rec, up ? k - 1 : k)));
    copy_key(ndx, dev_key, ndx::key_of(ndx::entry(ndx, dev_rec, up ? m : m - 1)));
}

// The parent step of a split: the divided block's entry gets the lower half's
// highest key, and an entry for the upper half follows it. rec is reused for
// the parent's image.
static int16_t link_upper_half(NDX* ndx, uint8_t* rec, char* key, int32_t new_block,
                               char* dev_key) {
    --ndx->p_index;
    int16_t r = ndx::load_path_block(ndx, rec);
    if (r == 0) {
        PATH& at = ndx->p[ndx->p_index];
        copy_key(ndx, ndx::key_of(ndx::entry(ndx, rec, at.index)), key);
        ++at.index;
        r = ndx_add(ndx, new_block, 0, rec, dev_key);
        if (r != 0) --at.index;
    }
    ++ndx->p_index;
    return r;
}

// A split of the root: a new root over the two halves, one level deeper.
static int16_t grow_root(NDX* ndx, uint8_t* rec, const char* key, int32_t new_block,
                         const char* dev_key) {
    std::memset(rec, 0, ndx::kBlockSize);
    _ndx_insert(ndx, 0, ndx->h.root_block, 0, key, rec);
    _ndx_insert(ndx, 1, new_block, 0, dev_key, rec);
    ndx::set_count(rec, 1);
    // The header names the new root only once it is on disk: a root that
    // was never written would lose the whole tree.
    const int32_t root = ndx->h.next_block++;
    int16_t r = _ndx_write_block(ndx, root, rec);
    if (r == 0)
        ndx->h.root_block = root;
    else
        ndx->h.next_block = root;
    return r;
}

// A split in an order that a failure at any step cannot turn into lost
// entries: the upper half goes to its new block first, then the parent (or a
// new root) learns of it, and only then does the block keep just its lower
// half. Until that last store the block still holds every entry, so a
// failure leaves every entry where it was. The path blocks are all cached
// (checked before the insertion starts), so the stores cannot fail: the
// only failing steps are the writes of new blocks, each made before anything
// refers to it, which gives its number back when it fails.
int16_t ndx_devide(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key) {
    const host::Ops& os = host::ops();
    auto* dev_rec = static_cast<uint8_t*>(os.alloc_zero(ndx::kBlockSize));
    auto* dev_key = static_cast<char*>(os.alloc_zero(static_cast<size_t>(ndx->h.key_length)));
    int16_t r = 0;
    if (!dev_rec || !dev_key) {
        r = TB_FAIL(DB_ERR_NOMEM, "NAPND");
    } else {
        uint8_t lower[ndx::kBlockSize];
        std::memcpy(lower, rec, sizeof lower);
        const int32_t block = ndx->p[ndx->p_index].block;
        _ndx_devide_block(ndx, block_no, rec_no, lower, key, dev_rec, dev_key);
        const int32_t new_block = ndx->h.next_block++;
        r = _ndx_write_block(ndx, new_block, dev_rec);
        if (r != 0) {
            ndx->h.next_block = new_block;
            r = TB_FAIL(r, "NAPND");
        } else {
            r = ndx->p_index > 0 ? link_upper_half(ndx, rec, key, new_block, dev_key)
                                 : grow_root(ndx, rec, key, new_block, dev_key);
            if (r == 0) r = _ndx_cache_write_block(ndx, block, lower);
        }
    }
    if (dev_rec) os.release(dev_rec);
    if (dev_key) os.release(dev_key);
    return r;
}

int16_t _ndx_mod_block(NDX* ndx, const char* key) {
    const int16_t start = ndx->p_index;
    while (ndx->p_index > 0) {
        --ndx->p_index;
        int16_t code = 0;
        int16_t slot = ndx::path_slot(ndx, &code);
        if (slot == 0) return code == DB_ERR_NOTCACHED ? TB_FAIL(code, "NMODBLK") : code;
        CACHE& s = ndx->c[slot];
        s.update = 1;
        const int16_t pos = ndx->p[ndx->p_index].index;
        if (pos >= 0 && pos < ndx->h.number_of_entry)
            copy_key(ndx, ndx::key_of(ndx::entry(ndx, s.buff, pos)), key);
        // Only a change of the rightmost entry changes the block's highest key.
        if (pos < ndx::count_of(s.buff)) break;
    }
    ndx->p_index = start;
    return 0;
}

}  // namespace tabulo
