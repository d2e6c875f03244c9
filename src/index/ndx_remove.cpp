// Removal: the entry naming a given record is cut from its leaf block; a
// changed highest key is carried up, an emptied block is dropped from its
// parent, and an index left with no entry is reset to a new index's shape.
#include <cstring>

#include "common/buffers.h"
#include "common/error.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

// The entry found: the index is marked as changing before it changes.
static int16_t remove_found(NDX* ndx, char* key) {
    if (int16_t r = ndx::mark_changing(ndx)) return r;
    return ndx_rmv(ndx, key);
}

// The entry (key, rec_no) found and removed.
static int16_t remove_entry(NDX* ndx, char* key, int32_t rec_no) {
    if (ndx::out_of_order(ndx)) return TB_FAIL(DB_ERR_ORDER, "NREMOVE");
    int32_t found = 0;
    if (int16_t r = _ndx_find(ndx, key, &found)) return r;
    if (found == rec_no) return remove_found(ndx, key);
    if (ndx->h.is_unique) return TB_FAIL(DB_ERR_NOMATCH, "NREMOVE");
    // Walk the entries with this key. No index holds more entries than its
    // blocks can, which bounds the walk even over a damaged file.
    const int64_t most = static_cast<int64_t>(ndx->h.next_block) * ndx->h.number_of_entry;
    for (int64_t step = 0; step < most; ++step) {
        if (int16_t r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &found))
            return TB_FAIL(r, "NREMOVE");
        if (ndx::compare_key(ndx, __ndx_key, key) > 0) return TB_FAIL(DB_ERR_NOMATCH, "NREMOVE");
        if (found == rec_no) return remove_found(ndx, key);
    }
    return TB_FAIL(DB_ERR_IO, "NREMOVE");
}

int16_t _ndx_remove(NDX* ndx, char* key, int32_t rec_no) {
    if (!ndx) return TB_FAIL(DB_ERR_NODESC, "NREMOVE");
    int16_t r = remove_entry(ndx, key, rec_no);
    ndx::forget_last(ndx);  // the path names the changed blocks
    return r;
}

int16_t ndx_rmv(NDX* ndx, char* key) {
    if (int16_t r = ndx::load_path_block(ndx, __ndx_buff)) return r;
    PATH& at = ndx->p[ndx->p_index];
    const int32_t block_no = at.block;
    const bool branch = ndx::is_branch(__ndx_buff);
    const int32_t count = ndx::count_of(__ndx_buff);
    const int32_t left = branch ? count : count - 1;  // entries that remain
    // The position must name an entry of this block: anything else is a path
    // that no longer fits it.
    if (at.index < 0 || at.index > left) return TB_FAIL(DB_ERR_IO, "NREMOVE");
    if (left == 0) return ndx_garbage_block(ndx, key);
    const int32_t len = ndx->h.entry_length;
    if (at.index == left) {
        // The last (or rightmost) entry goes: the block's highest key becomes
        // the key of the entry before it.
        ndx::set_count(__ndx_buff, count - 1);
        if (int16_t r = _ndx_cache_write_block(ndx, block_no, __ndx_buff)) return r;
        --at.index;
        std::memcpy(key, ndx::key_of(ndx::entry(ndx, __ndx_buff, at.index)),
                    static_cast<size_t>(ndx->h.key_length));
        return _ndx_mod_block(ndx, key);
    }
    const int32_t off = ndx::entry_off(ndx, at.index);
    std::memmove(__ndx_buff + off, __ndx_buff + off + len,
                 static_cast<size_t>(ndx::kBlockSize - off - len));
    ndx::set_count(__ndx_buff, count - 1);
    return _ndx_cache_write_block(ndx, block_no, __ndx_buff);
}

int16_t ndx_garbage_block(NDX* ndx, char* key) {
    if (ndx->p_index > 0) {
        // The emptied block stays in the file, unreferenced; its number is
        // not reused until the index is reset.
        ndx::set_count(__ndx_buff, 0);
        if (int16_t r = _ndx_cache_write_block(ndx, ndx->p[ndx->p_index].block, __ndx_buff))
            return r;
        --ndx->p_index;
        int16_t r = ndx_rmv(ndx, key);
        ++ndx->p_index;
        return r;
    }
    // The root is empty: the index holds nothing. Reset it to a new index.
    ndx::clear_cache(ndx);
    if (ndx->update == 0) ndx->update = ndx::kHeaderDirty;
    ndx->h.root_block = 1;
    ndx->p[0].block = 1;
    ndx->h.next_block = 2;
    static const uint8_t kEmptyLeaf[ndx::kBlockSize] = {};
    return _ndx_write_block(ndx, 1, kEmptyLeaf);
}

}  // namespace tabulo
