// The sorted build of a new index (ndx_build.h): pairs gathered in an arena
// of bounded size, sorted there through handles that carry an 8-byte key
// prefix; a full arena goes to the index file as a sorted run, past the
// blocks the tree can need, and the runs are merged at the end. The tree is
// written bottom-up: its shape follows from the number of entries alone, so
// every block's number is known before it is filled.
#include "index/ndx_build.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/le.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo {

namespace {

constexpr char kModule[] = "NBUILD";
size_t g_memory = kBuildMemory;

// An entry as gathered and as stored in a run: the key, then the record
// number (4 bytes, little-endian).
struct Handle {
    uint64_t prefix;  // character keys: the first 8 bytes, big-endian, ordering as memcmp
                      // does; numeric keys: the value's rank (ndx::value_rank), the whole key
    uint32_t index;   // position in the arena, which is record order
    uint32_t unused;
};

struct Run {
    int64_t off;    // byte offset of its first entry in the index file
    int64_t count;  // entries
};

// Reads and writes of whole ranges of the index file.
int16_t write_at(int16_t fd, int64_t off, const void* buf, int64_t n) {
    const host::Ops& os = host::ops();
    if (os.seek(fd, off) != off) return TB_FAIL(DB_ERR_SEEK, kModule);
    const auto* p = static_cast<const uint8_t*>(buf);
    for (int64_t done = 0; done < n;) {
        int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, int64_t{1} << 30));
        if (os.write(fd, p + done, part) != part) return TB_FAIL(DB_ERR_IO, kModule);
        done += part;
    }
    return 0;
}

int16_t read_at(int16_t fd, int64_t off, void* buf, int64_t n) {
    const host::Ops& os = host::ops();
    if (os.seek(fd, off) != off) return TB_FAIL(DB_ERR_SEEK, kModule);
    auto* p = static_cast<uint8_t*>(buf);
    for (int64_t done = 0; done < n;) {
        int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, int64_t{1} << 30));
        if (os.read(fd, p + done, part) != part) return TB_FAIL(DB_ERR_IO, kModule);
        done += part;
    }
    return 0;
}

// ---- The tree's shape. ---------------------------------------------------------

// Entries of block j of a level of e entries in b blocks of capacity cap:
// full blocks, but the last two share what is left, the last one the
// smaller part, so that neither is nearly empty and appends in key order
// find room at the right edge.
int32_t entries_in(int64_t e, int64_t b, int64_t j, int32_t cap) {
    if (b == 1) return static_cast<int32_t>(e);
    if (j < b - 2) return cap;
    int64_t rest = e - (b - 2) * cap;  // cap < rest <= 2 * cap
    return static_cast<int32_t>(j == b - 2 ? (rest + 1) / 2 : rest / 2);
}

int64_t blocks_for(int64_t e, int32_t cap) { return (e + cap - 1) / cap; }

// Blocks of the whole tree over n entries; 0 for none (the empty root stays).
int64_t tree_blocks(int64_t n, int32_t cap) {
    int64_t total = 0;
    for (int64_t e = n; e > 0;) {
        int64_t b = blocks_for(e, cap);
        total += b;
        if (b == 1) break;
        e = b;
    }
    return total;
}

// The most entries whose tree keeps next_block within the file limit.
int64_t most_entries(int32_t cap) {
    int64_t lo = 0, hi = INT32_MAX;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (1 + tree_blocks(mid, cap) <= ndx::kMaxBlocks) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

struct NdxBuild {
    NDX* ndx;
    int32_t klen;          // key bytes
    bool by_value;         // numeric keys, ordered by value (ndx::by_value)
    int32_t esize;         // bytes of a gathered entry
    uint8_t* arena;        // handles, then entries
    size_t arena_bytes;
    Handle* handles;
    uint8_t* ents;
    int64_t cap;           // entries the arena holds
    int64_t count;         // entries in the arena now
    int64_t total;         // entries added
    int64_t limit;         // most entries the tree may hold
    Run* runs;
    int32_t nruns, runs_cap;
    int64_t scratch_base;  // where runs start: past every block the tree can need
    int64_t scratch_end;
    int16_t failed;        // a failed add: the build cannot be completed
};

namespace {

const uint8_t* key_at(const NdxBuild& b, uint32_t index) { return b.ents + static_cast<size_t>(index) * b.esize; }
int32_t rec_of(const NdxBuild& b, const uint8_t* e) { return load_i32(e + b.klen); }

// Keys in the index's order.
int compare_keys(const NdxBuild& b, const uint8_t* x, const uint8_t* y) {
    if (!b.by_value) return std::memcmp(x, y, static_cast<size_t>(b.klen));
    const uint64_t vx = ndx::value_rank(x), vy = ndx::value_rank(y);
    return vx < vy ? -1 : (vx > vy ? 1 : 0);
}

// Key ascending, equal keys newest (highest record) first.
int compare_entries(const NdxBuild& b, const uint8_t* x, const uint8_t* y) {
    int c = compare_keys(b, x, y);
    if (c != 0) return c;
    int32_t rx = rec_of(b, x), ry = rec_of(b, y);
    return rx > ry ? -1 : (rx < ry ? 1 : 0);
}

void sort_arena(NdxBuild& b) {
    const size_t rest = b.klen > 8 && !b.by_value ? static_cast<size_t>(b.klen - 8) : 0;
    const uint8_t* ents = b.ents;
    const size_t esize = static_cast<size_t>(b.esize);
    std::sort(b.handles, b.handles + b.count, [=](const Handle& x, const Handle& y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (rest) {
            int c = std::memcmp(ents + x.index * esize + 8, ents + y.index * esize + 8, rest);
            if (c != 0) return c < 0;
        }
        return x.index > y.index;  // arena order is record order
    });
}

// Moves the arena's entries into sorted order (following the cycles of the
// permutation the handles describe), so that a run is one write.
void permute_arena(NdxBuild& b, uint8_t* spare) {
    const size_t esize = static_cast<size_t>(b.esize);
    constexpr uint32_t kDone = UINT32_MAX;
    for (int64_t i = 0; i < b.count; ++i) {
        if (b.handles[i].index == kDone) continue;
        std::memcpy(spare, b.ents + i * esize, esize);
        int64_t j = i;
        for (;;) {
            uint32_t from = b.handles[j].index;
            b.handles[j].index = kDone;
            if (from == static_cast<uint32_t>(i)) {
                std::memcpy(b.ents + j * esize, spare, esize);
                break;
            }
            std::memcpy(b.ents + j * esize, b.ents + from * esize, esize);
            j = from;
        }
    }
}

int16_t add_run(NdxBuild& b, int64_t off, int64_t count) {
    const host::Ops& os = host::ops();
    if (b.nruns == b.runs_cap) {
        int32_t grown = b.runs_cap ? b.runs_cap * 2 : 16;
        auto* more = static_cast<Run*>(os.alloc(sizeof(Run) * static_cast<size_t>(grown)));
        if (!more) return TB_FAIL(DB_ERR_NOMEM, kModule);
        if (b.nruns) std::memcpy(more, b.runs, sizeof(Run) * static_cast<size_t>(b.nruns));
        if (b.runs) os.release(b.runs);
        b.runs = more;
        b.runs_cap = grown;
    }
    b.runs[b.nruns++] = Run{off, count};
    return 0;
}

// The arena, sorted, as a new run at the end of the scratch area.
int16_t spill(NdxBuild& b) {
    uint8_t spare[ndx::kMaxKey + 4];
    sort_arena(b);
    permute_arena(b, spare);
    const int64_t bytes = b.count * b.esize;
    if (int16_t r = write_at(b.ndx->fd, b.scratch_end, b.ents, bytes)) return r;
    if (int16_t r = add_run(b, b.scratch_end, b.count)) return r;
    b.scratch_end += bytes;
    b.count = 0;
    return 0;
}

// ---- Sorted entries: the arena through its handles, or a merge of runs. -------

struct Cursor {
    int64_t off;   // next byte of the run not yet loaded
    int64_t left;  // entries not yet loaded
    uint8_t* buf;
    int32_t cap;   // entries buf holds
    int32_t have;  // entries loaded
    int32_t pos;   // current entry
};

class Sorted {
public:
    Sorted(NdxBuild& b, const Run* runs, int32_t n, uint8_t* space, size_t space_bytes)
        : b_(b), runs_(runs), n_(n), space_(space), space_bytes_(space_bytes) {}
    Sorted(NdxBuild& b) : b_(b) {}  // the arena
    ~Sorted() {
        if (cur_) host::ops().release(cur_);
        if (heap_) host::ops().release(heap_);
    }
    Sorted(const Sorted&) = delete;
    Sorted& operator=(const Sorted&) = delete;

    // From the first entry again.
    int16_t start();
    // The next entry (key, then record number), valid until the next call;
    // null at the end or on a failed read (then code() tells).
    const uint8_t* next();
    int16_t code() const { return code_; }

private:
    const uint8_t* current(int32_t c) const { return cur_[c].buf + static_cast<size_t>(cur_[c].pos) * b_.esize; }
    bool less(int32_t x, int32_t y) const { return compare_entries(b_, current(x), current(y)) < 0; }
    void sift_down(int32_t i);
    // Loads the cursor's next stretch; false at its end or on failure.
    bool refill(Cursor& c);
    // Moves cursor c on; false when it is used up.
    bool advance(int32_t c);

    NdxBuild& b_;
    const Run* runs_ = nullptr;  // null: the arena
    int32_t n_ = 0;
    uint8_t* space_ = nullptr;
    size_t space_bytes_ = 0;
    Cursor* cur_ = nullptr;
    int32_t* heap_ = nullptr;
    int32_t live_ = 0;      // cursors in the heap
    int64_t at_ = 0;        // arena position
    bool pending_ = false;  // the top cursor's entry was handed out
    int16_t code_ = 0;
};

bool Sorted::refill(Cursor& c) {
    if (c.left == 0) return false;
    int32_t take = static_cast<int32_t>(std::min<int64_t>(c.left, c.cap));
    code_ = read_at(b_.ndx->fd, c.off, c.buf, static_cast<int64_t>(take) * b_.esize);
    if (code_) return false;
    c.off += static_cast<int64_t>(take) * b_.esize;
    c.left -= take;
    c.have = take;
    c.pos = 0;
    return true;
}

bool Sorted::advance(int32_t c) {
    Cursor& k = cur_[c];
    if (++k.pos < k.have) return true;
    return refill(k);
}

void Sorted::sift_down(int32_t i) {
    for (;;) {
        int32_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < live_ && less(heap_[l], heap_[m])) m = l;
        if (r < live_ && less(heap_[r], heap_[m])) m = r;
        if (m == i) return;
        std::swap(heap_[i], heap_[m]);
        i = m;
    }
}

int16_t Sorted::start() {
    at_ = 0;
    pending_ = false;
    code_ = 0;
    if (!runs_) return 0;
    const host::Ops& os = host::ops();
    if (!cur_) {
        cur_ = static_cast<Cursor*>(os.alloc(sizeof(Cursor) * static_cast<size_t>(n_)));
        heap_ = static_cast<int32_t*>(os.alloc(sizeof(int32_t) * static_cast<size_t>(n_)));
        if (!cur_ || !heap_) return code_ = TB_FAIL(DB_ERR_NOMEM, kModule);
    }
    const size_t share = space_bytes_ / static_cast<size_t>(n_) / static_cast<size_t>(b_.esize);
    live_ = 0;
    for (int32_t i = 0; i < n_; ++i) {
        Cursor& c = cur_[i];
        c = Cursor{runs_[i].off, runs_[i].count,
                   space_ + static_cast<size_t>(i) * share * static_cast<size_t>(b_.esize),
                   static_cast<int32_t>(std::min<size_t>(share, INT32_MAX / static_cast<size_t>(b_.esize))), 0, 0};
        if (refill(c)) heap_[live_++] = i;
        else if (code_) return code_;
    }
    for (int32_t i = live_ / 2 - 1; i >= 0; --i) sift_down(i);
    return 0;
}

const uint8_t* Sorted::next() {
    if (!runs_) return at_ < b_.count ? key_at(b_, b_.handles[at_++].index) : nullptr;
    if (pending_) {
        pending_ = false;
        if (!advance(heap_[0])) {
            if (code_) return nullptr;
            heap_[0] = heap_[--live_];
        }
        sift_down(0);
    }
    if (live_ == 0) return nullptr;
    pending_ = true;
    return current(heap_[0]);
}

// ---- The bottom-up writer. -----------------------------------------------------

constexpr int32_t kBatch = 64;  // blocks of a level written in one transfer

struct Level {
    int64_t entries;  // entries the level holds
    int64_t blocks;
    int32_t base;     // number of its first block
    int64_t done;     // blocks completed
    int64_t first;    // first block of the batch not yet written
    int32_t fill;     // entries in the block being filled
    uint8_t* batch;   // kBatch block images
};

class TreeWriter {
public:
    explicit TreeWriter(NDX* ndx) : ndx_(ndx) {}
    ~TreeWriter() {
        if (space_) host::ops().release(space_);
    }
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    // The shape for n entries (n >= 1); -13 without memory.
    int16_t plan(int64_t n);
    // The next leaf entry in order.
    int16_t add(const uint8_t* key, int32_t rec) { return put(0, 0, rec, key); }
    // After the last entry: the root's number and the next block's.
    int32_t root() const { return static_cast<int32_t>(levels_[depth_ - 1].base); }
    int32_t next_block() const { return root() + 1; }

private:
    int16_t put(int level, int32_t child, int32_t rec, const uint8_t* key);
    int16_t flush(Level& lv);

    NDX* ndx_;
    Level levels_[ndx::kPathLevels] = {};
    int depth_ = 0;
    uint8_t* space_ = nullptr;
};

int16_t TreeWriter::plan(int64_t n) {
    const int32_t cap = ndx_->h.number_of_entry;
    int64_t base = 1;
    for (int64_t e = n; depth_ < ndx::kPathLevels;) {
        Level& lv = levels_[depth_++];
        lv.entries = e;
        lv.blocks = blocks_for(e, cap);
        lv.base = static_cast<int32_t>(base);
        base += lv.blocks;
        if (lv.blocks == 1) break;
        e = lv.blocks;
    }
    space_ = static_cast<uint8_t*>(host::ops().alloc(static_cast<size_t>(depth_) * kBatch * ndx::kBlockSize));
    if (!space_) return TB_FAIL(DB_ERR_NOMEM, kModule);
    for (int i = 0; i < depth_; ++i) levels_[i].batch = space_ + static_cast<size_t>(i) * kBatch * ndx::kBlockSize;
    return 0;
}

int16_t TreeWriter::flush(Level& lv) {
    int64_t n = lv.done - lv.first;
    if (n == 0) return 0;
    int64_t off = (lv.base + lv.first) * int64_t{ndx::kBlockSize};
    if (int16_t r = write_at(ndx_->fd, off, lv.batch, n * ndx::kBlockSize)) return r;
    lv.first = lv.done;
    return 0;
}

int16_t TreeWriter::put(int level, int32_t child, int32_t rec, const uint8_t* key) {
    Level& lv = levels_[level];
    uint8_t* blk = lv.batch + (lv.done - lv.first) * ndx::kBlockSize;
    if (lv.fill == 0) std::memset(blk, 0, ndx::kBlockSize);
    uint8_t* e = ndx::entry(ndx_, blk, lv.fill);
    store_i32(e, child);
    store_i32(e + 4, rec);
    std::memcpy(ndx::key_of(e), key, static_cast<size_t>(ndx_->h.key_length));
    ++lv.fill;
    if (lv.fill < entries_in(lv.entries, lv.blocks, lv.done, ndx_->h.number_of_entry)) return 0;
    // The block is complete: a branch counts its entries but the rightmost.
    ndx::set_count(blk, level == 0 ? lv.fill : lv.fill - 1);
    lv.fill = 0;
    const int32_t number = static_cast<int32_t>(lv.base + lv.done);
    ++lv.done;
    if (level + 1 < depth_) {
        if (int16_t r = put(level + 1, number, 0, ndx::key_of(e))) return r;
    }
    if (lv.done - lv.first == kBatch || lv.done == lv.blocks) return flush(lv);
    return 0;
}

// ---- Finishing. ----------------------------------------------------------------

// In a unique index: the first record, in record order, whose key an earlier
// one has (0 when none), and the number of entries of the records before it.
// Within a group of equal keys records descend, so the group's second lowest
// record is the one it refuses.
int16_t find_refused(NdxBuild& b, Sorted& s, int32_t* refused, int64_t* kept) {
    uint8_t group_key[ndx::kMaxKey];
    bool in_group = false;
    int32_t lowest = 0, second_lowest = 0, first = 0;
    auto close_group = [&] {
        if (second_lowest && (!first || second_lowest < first)) first = second_lowest;
    };
    if (int16_t r = s.start()) return r;
    while (const uint8_t* e = s.next()) {
        int32_t rec = rec_of(b, e);
        if (in_group && compare_keys(b, group_key, e) == 0) {
            second_lowest = lowest;
        } else {
            close_group();
            second_lowest = 0;
            std::memcpy(group_key, e, static_cast<size_t>(b.klen));
            in_group = true;
        }
        lowest = rec;
    }
    if (s.code()) return s.code();
    close_group();
    *refused = first;
    *kept = b.total;
    if (first) {
        if (int16_t r = s.start()) return r;
        *kept = 0;
        while (const uint8_t* e = s.next())
            if (rec_of(b, e) < first) ++*kept;
        if (s.code()) return s.code();
    }
    return 0;
}

// Writes the tree of the n entries of s below record `below` (0: all).
int16_t write_tree(NdxBuild& b, Sorted& s, int64_t n, int32_t below) {
    if (n == 0) return 0;
    TreeWriter w(b.ndx);
    if (int16_t r = w.plan(n)) return r;
    if (int16_t r = s.start()) return r;
    while (const uint8_t* e = s.next()) {
        int32_t rec = rec_of(b, e);
        if (below && rec >= below) continue;
        if (int16_t r = w.add(e, rec)) return r;
    }
    if (s.code()) return s.code();
    b.ndx->h.root_block = w.root();
    b.ndx->h.next_block = w.next_block();
    return 0;
}

// The tree of the sorted entries; in a unique index only of the records
// before the first refused one.
int16_t write_sorted(NdxBuild& b, Sorted& s, int32_t* refused) {
    int64_t n = b.total;
    int32_t below = 0;
    if (b.ndx->h.is_unique) {
        if (int16_t r = find_refused(b, s, &below, &n)) return r;
    }
    if (int16_t r = write_tree(b, s, n, below)) return r;
    *refused = below;
    return below ? TB_FAIL(DB_ERR_DUPLICATE, kModule) : int16_t{0};
}

// Merges runs [0, k) into one new run at the end of the scratch area.
int16_t merge_first(NdxBuild& b, int32_t k) {
    const size_t out_bytes = b.arena_bytes / static_cast<size_t>(k + 1) / static_cast<size_t>(b.esize) *
                             static_cast<size_t>(b.esize);
    uint8_t* out = b.arena + b.arena_bytes - out_bytes;
    Sorted s(b, b.runs, k, b.arena, b.arena_bytes - out_bytes);
    if (int16_t r = s.start()) return r;
    const int64_t from = b.scratch_end;
    int64_t count = 0;
    size_t used = 0;
    while (const uint8_t* e = s.next()) {
        std::memcpy(out + used, e, static_cast<size_t>(b.esize));
        used += static_cast<size_t>(b.esize);
        ++count;
        if (used == out_bytes) {
            if (int16_t r = write_at(b.ndx->fd, b.scratch_end, out, static_cast<int64_t>(used))) return r;
            b.scratch_end += static_cast<int64_t>(used);
            used = 0;
        }
    }
    if (s.code()) return s.code();
    if (int16_t r = write_at(b.ndx->fd, b.scratch_end, out, static_cast<int64_t>(used))) return r;
    b.scratch_end += static_cast<int64_t>(used);
    std::memmove(b.runs, b.runs + k, sizeof(Run) * static_cast<size_t>(b.nruns - k));
    b.nruns -= k;
    return add_run(b, from, count);
}

// Runs merged at once: the arena is shared by their buffers and the output's,
// each 64 KiB (or a sixteenth of a small arena) and four entries at least.
int32_t fan_in(const NdxBuild& b) {
    const size_t share = std::max<size_t>(4 * static_cast<size_t>(b.esize),
                                          std::min<size_t>(size_t{64} << 10, b.arena_bytes / 16));
    const size_t buffers = b.arena_bytes / share;
    return buffers < 3 ? 2 : static_cast<int32_t>(std::min<size_t>(buffers - 1, 4096));
}

int16_t finish(NdxBuild& b, int32_t* refused) {
    if (b.failed) return b.failed;
    if (b.total == 0) return 0;
    if (b.nruns == 0) {
        sort_arena(b);
        Sorted s(b);
        return write_sorted(b, s, refused);
    }
    if (b.count > 0) {
        if (int16_t r = spill(b)) return r;
    }
    const int32_t k = fan_in(b);
    while (b.nruns > k)
        if (int16_t r = merge_first(b, k)) return r;
    Sorted s(b, b.runs, b.nruns, b.arena, b.arena_bytes);
    return write_sorted(b, s, refused);
}

}  // namespace

size_t ndx_build_memory(size_t bytes) {
    size_t previous = g_memory;
    g_memory = bytes;
    return previous;
}

NdxBuild* ndx_build_start(NDX* ndx, int32_t max_entries, int16_t* code) {
    if (!ndx) {
        *code = TB_FAIL(DB_ERR_NODESC, kModule);
        return nullptr;
    }
    const host::Ops& os = host::ops();
    auto* b = static_cast<NdxBuild*>(os.alloc_zero(sizeof(NdxBuild)));
    if (!b) {
        *code = TB_FAIL(DB_ERR_NOMEM, kModule);
        return nullptr;
    }
    b->ndx = ndx;
    b->klen = ndx->h.key_length;
    b->by_value = ndx::by_value(ndx);
    b->esize = b->klen + 4;
    const int32_t cap = ndx->h.number_of_entry;
    b->limit = most_entries(cap);
    const int64_t most = std::min<int64_t>(max_entries < 0 ? 0 : max_entries, b->limit);
    b->scratch_base = (1 + tree_blocks(most, cap)) * int64_t{ndx::kBlockSize};
    b->scratch_end = b->scratch_base;
    // The arena: what the entries need, within the bound, and never less
    // than a few entries, so that a merge has room for two runs and its output.
    const size_t per_entry = sizeof(Handle) + static_cast<size_t>(b->esize);
    size_t bytes = std::min<size_t>(g_memory, static_cast<size_t>(most) * per_entry);
    bytes = std::max(bytes, 8 * per_entry);
    b->cap = static_cast<int64_t>(std::min<size_t>(bytes / per_entry, UINT32_MAX - 1));
    b->arena_bytes = static_cast<size_t>(b->cap) * per_entry;
    b->arena = static_cast<uint8_t*>(os.alloc(b->arena_bytes));
    if (!b->arena) {
        os.release(b);
        *code = TB_FAIL(DB_ERR_NOMEM, kModule);
        return nullptr;
    }
    b->handles = reinterpret_cast<Handle*>(b->arena);
    b->ents = b->arena + static_cast<size_t>(b->cap) * sizeof(Handle);
    *code = 0;
    return b;
}

int16_t ndx_build_add(NdxBuild* b, const char* key, int32_t rec_no) {
    if (!b) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (b->failed) return b->failed;
    if (!ndx::storable_key(b->ndx, key)) return TB_FAIL(DB_ERR_VALUE, kModule);
    // Past the file's block limit: the records before still make a tree.
    if (b->total == b->limit) return TB_FAIL(DB_ERR_IO, kModule);
    if (b->count == b->cap) {
        if (int16_t r = spill(*b)) return b->failed = r;
    }
    uint8_t* e = b->ents + static_cast<size_t>(b->count) * b->esize;
    std::memcpy(e, key, static_cast<size_t>(b->klen));
    store_i32(e + b->klen, rec_no);
    uint64_t prefix = 0;
    if (b->by_value) {
        prefix = ndx::value_rank(key);
    } else {
        uint8_t first[8] = {};
        std::memcpy(first, key, static_cast<size_t>(std::min(b->klen, 8)));
        for (uint8_t byte : first) prefix = prefix << 8 | byte;
    }
    b->handles[b->count] = Handle{prefix, static_cast<uint32_t>(b->count), 0};
    ++b->count;
    ++b->total;
    return 0;
}

int16_t ndx_build_finish(NdxBuild* b, int32_t* refused) {
    if (!b) return TB_FAIL(DB_ERR_NODESC, kModule);
    *refused = 0;
    int16_t r = finish(*b, refused);
    const host::Ops& os = host::ops();
    // The runs lie past the tree: the file ends where the tree does.
    if (b->scratch_end > b->scratch_base) {
        int64_t end = static_cast<int64_t>(b->ndx->h.next_block) * ndx::kBlockSize;
        if (os.truncate(b->ndx->fd, end) != 0 && r == 0) r = TB_FAIL(DB_ERR_IO, kModule);
    }
    // A build that failed leaves the header on disk as it is, marked: the
    // index says that it is not complete.
    if (r != 0 && r != DB_ERR_DUPLICATE) b->ndx->update = 0;
    os.release(b->arena);
    if (b->runs) os.release(b->runs);
    os.release(b);
    return r;
}

}  // namespace tabulo
