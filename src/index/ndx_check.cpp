// The invariant checker: one walk of the whole tree that reports, with block
// and entry, every place where the file breaks the rules of ndx_format.h.
// It reads cached images as current and leaves cache, path and buffers alone.
#include <cstring>

#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

struct Walk {
    NDX* ndx;
    NdxCheck* out;
    uint8_t* seen;      // one bit per block below next_block
    int32_t max_record;
    uint8_t last[ndx::kMaxKey];  // the key before the next leaf entry
    bool have_last;
    int32_t order_faults;        // leaf keys below the key before them
    bool bytes_ascend;           // every leaf key at or above the one before, as bytes
};

void report(Walk& w, NdxFault fault, int32_t block, int32_t entry, int32_t detail) {
    NdxCheck& o = *w.out;
    if (o.listed < NdxCheck::kListed)
        o.list[o.listed++] = NdxProblem{fault, block, static_cast<int16_t>(entry), detail};
    ++o.problems;
}

// The current image of a block: its cache slot when it has one, else the
// image held for a transaction or the next checkpoint, else the file. 0, or
// the code of the failed transfer.
int16_t load(const NDX* ndx, int32_t block, uint8_t* buf) {
    for (int i = 1; i <= ndx::kSlots && ndx->c[i].block != 0; ++i) {
        if (ndx->c[i].block == block) {
            std::memcpy(buf, ndx->c[i].buff, ndx::kBlockSize);
            return 0;
        }
    }
    if (ndx::held_get(ndx, block, buf)) return 0;
    const host::Ops& os = host::ops();
    int64_t off = static_cast<int64_t>(block) * ndx::kBlockSize;
    if (os.seek(ndx->fd, off) != off) return DB_ERR_SEEK;
    int32_t n = os.read(ndx->fd, buf, ndx::kBlockSize);
    if (n < 0) return DB_ERR_IO;
    return n < ndx::kBlockSize ? DB_ERR_EOF : 0;
}

void check_leaf(Walk& w, int32_t block, const uint8_t* b, int32_t count) {
    const NDX* ndx = w.ndx;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = ndx::entry(ndx, b, i);
        if (ndx::child_of(e) != 0) report(w, NdxFault::kind, block, i, ndx::child_of(e));
        int32_t rec = ndx::record_of(e);
        if (rec < 1 || (w.max_record > 0 && rec > w.max_record))
            report(w, NdxFault::record, block, i, rec);
        if (w.have_last) {
            int c = ndx::compare_key(ndx, w.last, ndx::key_of(e));
            if (c > 0) {
                report(w, NdxFault::order, block, i, 0);
                ++w.order_faults;
            }
            if (std::memcmp(w.last, ndx::key_of(e), static_cast<size_t>(ndx->h.key_length)) > 0)
                w.bytes_ascend = false;
            if (c == 0 && ndx->h.is_unique) report(w, NdxFault::duplicate, block, i, rec);
        }
        std::memcpy(w.last, ndx::key_of(e), static_cast<size_t>(ndx->h.key_length));
        w.have_last = true;
        ++w.out->entries;
    }
}

// Walks the subtree of block at level; on return *high holds the subtree's
// highest key and *has_high says whether there was one.
void walk(Walk& w, int32_t block, int level, uint8_t* high, bool* has_high) {
    const NDX* ndx = w.ndx;
    *has_high = false;
    uint8_t b[ndx::kBlockSize];
    if (int16_t r = load(ndx, block, b)) {
        report(w, NdxFault::unreadable, block, -1, r);
        return;
    }
    ++w.out->blocks;
    if (level + 1 > w.out->depth) w.out->depth = static_cast<int16_t>(level + 1);
    const bool branch = ndx::is_branch(b);
    const int32_t count = ndx::count_of(b);
    const int32_t cap = ndx->h.number_of_entry;
    const bool root = level == 0;
    if (count < 0 || count > (branch ? cap - 1 : cap) || (!branch && count == 0 && !root)) {
        report(w, NdxFault::count, block, -1, count);
        return;
    }
    if (!branch) {
        check_leaf(w, block, b, count);
        if (count > 0) {
            std::memcpy(high, ndx::key_of(ndx::entry(ndx, b, count - 1)),
                        static_cast<size_t>(ndx->h.key_length));
            *has_high = true;
        }
        return;
    }
    if (level + 1 >= ndx::kSearchLevels) {
        report(w, NdxFault::depth, block, -1, level + 2);
        return;
    }
    uint8_t below[ndx::kMaxKey];
    for (int32_t i = 0; i <= count; ++i) {
        const uint8_t* e = ndx::entry(ndx, b, i);
        const int32_t child = ndx::child_of(e);
        if (child < 1 || child >= ndx->h.next_block) {
            report(w, child == 0 ? NdxFault::kind : NdxFault::range, block, i, child);
            continue;
        }
        uint8_t& bits = w.seen[child / 8];
        const uint8_t mask = static_cast<uint8_t>(1u << (child % 8));
        if (bits & mask) {
            report(w, NdxFault::revisit, block, i, child);
            continue;
        }
        bits |= mask;
        bool got = false;
        walk(w, child, level + 1, below, &got);
        if (got && ndx::compare_key(ndx, below, ndx::key_of(e)) != 0)
            report(w, NdxFault::branch_key, block, i, child);
    }
    // The branch's highest key is its rightmost entry's, checked just above.
    std::memcpy(high, ndx::key_of(ndx::entry(ndx, b, count)),
                static_cast<size_t>(ndx->h.key_length));
    *has_high = true;
}

}  // namespace

int16_t ndx_check(NDX* ndx, int32_t max_record, NdxCheck* out) {
    if (!ndx || !out) return DB_ERR_NODESC;
    std::memset(out, 0, sizeof *out);
    Walk w{ndx, out, nullptr, max_record, {}, false, 0, true};
    if (ndx::header_problem(ndx->h)) {
        report(w, NdxFault::header, 0, -1, 0);
        return 0;  // sizes and block numbers cannot be trusted: no walk
    }
    const host::Ops& os = host::ops();
    w.seen = static_cast<uint8_t*>(os.alloc_zero(static_cast<size_t>(ndx->h.next_block) / 8 + 1));
    if (!w.seen) return DB_ERR_NOMEM;
    const int32_t root = ndx->h.root_block;
    w.seen[root / 8] = static_cast<uint8_t>(1u << (root % 8));
    uint8_t high[ndx::kMaxKey];
    bool got = false;
    walk(w, root, 0, high, &got);
    os.release(w.seen);
    // Met out of order, the index takes no change until it is rebuilt.
    if (w.order_faults > 0) ndx::set_out_of_order(ndx);
    out->byte_ordered = w.order_faults > 0 && w.bytes_ascend && ndx::by_value(ndx);
    return 0;
}

const char* ndx_fault_text(NdxFault fault) {
    switch (fault) {
        case NdxFault::header: return "header sizes or block numbers are inconsistent";
        case NdxFault::range: return "child block outside [1, next_block)";
        case NdxFault::revisit: return "block reached a second time";
        case NdxFault::unreadable: return "block cannot be read";
        case NdxFault::count: return "count outside the capacity, or empty block below the root";
        case NdxFault::kind: return "child fields disagree on leaf or branch";
        case NdxFault::order: return "key below the key before it";
        case NdxFault::duplicate: return "equal keys in a unique index";
        case NdxFault::branch_key: return "branch key differs from the highest key below it";
        case NdxFault::record: return "record number out of range";
        case NdxFault::depth: return "tree deeper than 27 levels";
    }
    return "unknown fault";
}

}  // namespace tabulo
