// Insertion with splits and removal: the block layouts they leave, the keys
// carried up the tree, the reset of an emptied index, the walk over equal
// keys, and changes completed after the path's blocks left the cache.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/le.h"
#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

// Each test builds an index in a temporary directory, changes it by key and record, then checks
// the result at two levels: the exact entries of chosen blocks, and the index as a whole through
// expect_sound and walk_forward. Blocks are read either straight from the file, which needs a
// flush or finish first because the cache may hold newer images, or through _ndx_read_block, which
// leaves the image in the shared __ndx_buff. The type string sets the capacity: a C4 leaf holds 42
// entries, a C100 leaf only 4, so a few dozen long keys give several levels. The fixture owns one
// open handle, and a test that closes it itself must null ndx_, since TearDown finishes whatever
// is left there.
class NdxChange : public TempDirTest {
protected:
    // The file name is the same on every call, so a test that loops over cases must finish the
    // previous index first, and relies on this call to start again from an empty one.
    NDX* make(const char* type) {
        name_ = path("C.NDX");
        ndx_ = _ndx_creat(name_.c_str(), "K", type);
        return ndx_;
    }
    // Closing writes out what is pending and opening starts from the file, so checks after this
    // see what reached the disk and not what was still in memory.
    void reopen() {
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = _ndx_ready(name_.c_str(), DB_READWRITE);
        ASSERT_NE(ndx_, nullptr);
    }
    void TearDown() override {
        if (ndx_) {
            EXPECT_EQ(_ndx_finish(ndx_), 0);
        }
    }
    // Block n of the file as it is on disk.
    std::vector<uint8_t> disk_block(int32_t n) {
        auto bytes = read_file(name_);
        size_t at = static_cast<size_t>(n) * 512;
        // A block is returned whole or not at all: block 2 needs a file of at least 1536 bytes,
        // otherwise the result is empty.
        if (bytes.size() < at + 512) return {};
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                    bytes.begin() + static_cast<long>(at + 512));
    }
    // The entry and key lengths come from the open handle, so ndx_ must be open even when b was
    // read from disk. In a branch, i may equal the count, because the rightmost child sits one
    // past the counted entries.
    std::string key_at(const std::vector<uint8_t>& b, int i) {
        const uint8_t* e = ndx::entry(ndx_, b.data(), i);
        return std::string(reinterpret_cast<const char*>(ndx::key_of(e)),
                           static_cast<size_t>(ndx_->h.key_length));
    }
    std::string name_;
    NDX* ndx_ = nullptr;
};

// Zero padding makes byte order equal numeric order: "0009" sorts before "0010", while "9" would
// sort after "10". The default width fills a C4 key exactly; longer keys go through pad_key.
std::string num(int n, int width = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, n);
    return buf;
}

TEST_F(NdxChange, RootSplitOfFortyThreeAscendingKeys) {
    ASSERT_NE(make("C4"), nullptr);
    // An entry is 4 bytes of child, 4 of record and the 4-byte key, after a 4-byte count: (512 -
    // 4) / 12 gives 42.
    ASSERT_EQ(ndx_->h.number_of_entry, 42);
    for (int i = 1; i <= 42; ++i) ASSERT_EQ(append(ndx_, num(i), i), 0);
    EXPECT_EQ(ndx_->h.root_block, 1);
    std::string k43 = num(43);
    // Called with a buffer the test owns, because the split overwrites the key with the one to
    // carry up to the parent.
    ASSERT_EQ(_ndx_append(ndx_, k43.data(), 43), 0);
    EXPECT_EQ(k43, num(21));  // the caller's key now holds the lower half's highest
    // The lower half stays in block 1, the upper half takes block 2 and the new root block 3,
    // which leaves 4 as the next one to hand out.
    EXPECT_EQ(ndx_->h.root_block, 3);
    EXPECT_EQ(ndx_->h.next_block, 4);
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    ndx_ = nullptr;
    auto hdr = disk_block(0);
    EXPECT_EQ(load_i32(&hdr[0]), 3);
    EXPECT_EQ(load_i32(&hdr[4]), 4);
    // Reopened only so that key_at and entry have a header to take their lengths from; the blocks
    // compared below come from the file.
    ndx_ = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx_, nullptr);
    auto lower = disk_block(1), upper = disk_block(2), root = disk_block(3);
    EXPECT_EQ(ndx::count_of(lower.data()), 21);
    EXPECT_EQ(key_at(lower, 0), num(1));
    EXPECT_EQ(key_at(lower, 20), num(21));
    EXPECT_EQ(ndx::count_of(upper.data()), 22);
    EXPECT_EQ(key_at(upper, 0), num(22));
    EXPECT_EQ(key_at(upper, 21), num(43));
    EXPECT_EQ(ndx::record_of(ndx::entry(ndx_, upper.data(), 21)), 43);
    // A branch counts one less than its children: count 1 means entries 0 and 1, each holding the
    // highest key below its child and record 0.
    EXPECT_EQ(ndx::count_of(root.data()), 1);
    EXPECT_EQ(ndx::child_of(ndx::entry(ndx_, root.data(), 0)), 1);
    EXPECT_EQ(ndx::record_of(ndx::entry(ndx_, root.data(), 0)), 0);
    EXPECT_EQ(key_at(root, 0), num(21));
    EXPECT_EQ(ndx::child_of(ndx::entry(ndx_, root.data(), 1)), 2);
    EXPECT_EQ(key_at(root, 1), num(43));
    // The second argument is the highest record number the check accepts, here the last one
    // inserted.
    expect_sound(ndx_, 43);
}

TEST_F(NdxChange, SplitHalvesOfCapacityThirtyOne) {
    struct Case {
        bool ascending;
        int lower, upper;
    };
    // 16 stay and 15 move; the new entry joins the half it belongs to.
    for (Case c : {Case{true, 16, 16}, Case{false, 17, 15}}) {
        SCOPED_TRACE(c.ascending ? "ascending" : "descending");
        ASSERT_NE(make("N"), nullptr);
        // 31 entries fill the root leaf and the 32nd splits it. Ascending, the new key is the
        // highest and the upper half becomes 15 + 1; descending, it is the lowest and the lower
        // half becomes 16 + 1.
        for (int i = 1; i <= 32; ++i) {
            std::string k(8, '\0');
            // Only the first byte varies, and it stays between 1 and 99, so the order is the same
            // whether the eight bytes compare as bytes or as a little-endian double.
            k[0] = static_cast<char>(c.ascending ? i : 100 - i);
            ASSERT_EQ(append(ndx_, k, i), 0);
        }
        ASSERT_EQ(_ndx_flush(ndx_), 0);
        EXPECT_EQ(ndx::count_of(disk_block(1).data()), c.lower);
        EXPECT_EQ(ndx::count_of(disk_block(2).data()), c.upper);
        expect_sound(ndx_);
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

TEST_F(NdxChange, UniqueIndexRefusesAPresentKeyWithoutChange) {
    ASSERT_NE(make("C100U"), nullptr);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i * 3)), i + 1), 0);
    // A raw byte copy of the cache array, taken before the refused insertion, so that each slot
    // can be compared with its former self.
    auto cache_before = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(ndx_->c),
                                             reinterpret_cast<uint8_t*>(ndx_->c + 101));
    NDX_HEADER h = ndx_->h;
    // Opened after the 30 insertions, so that their writes stay out of the count checked below.
    host::FaultHost::Scope scope;
    // 27 is the tenth key inserted (9 * 3), with record 10. Offering it with record 99 shows that
    // the key alone decides the refusal.
    EXPECT_EQ(append(ndx_, pad_key(ndx_, num(27)), 99), DB_ERR_DUPLICATE);
    EXPECT_STREQ(__err_func, "NAPND");
    EXPECT_EQ(host::FaultHost::calls(host::Call::write), 0);
    auto cache_after = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(ndx_->c),
                                            reinterpret_cast<uint8_t*>(ndx_->c + 101));
    // The search may reorder the recency chain, but no image or flag changes.
    for (int i = 1; i <= 99; ++i) {
        ASSERT_EQ(std::memcmp(ndx_->c[i].buff, cache_before.data() + i * sizeof(CACHE) +
                                                   offsetof(CACHE, buff), 512), 0);
        const CACHE* old = reinterpret_cast<const CACHE*>(cache_before.data()) + i;
        EXPECT_EQ(ndx_->c[i].update, old->update);
        EXPECT_EQ(ndx_->c[i].block, old->block);
    }
    // An equal header also means that no block was allocated for the refused key.
    EXPECT_EQ(std::memcmp(&h, &ndx_->h, sizeof h), 0);
}

// A root split writes the upper half, then the new root. When the root's
// write fails the header must keep the old root: a root naming a block that
// never reached the disk would lose the whole tree at the next open.
TEST_F(NdxChange, AFailedRootWriteKeepsTheOldRoot) {
    ASSERT_NE(make("C100"), nullptr);  // capacity 4: the fifth key splits the root
    for (int i = 0; i < 4; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i)), i + 1), 0);
    const int32_t old_root = ndx_->h.root_block;
    {
        // The scope ends before the reopen, so the planned fault cannot hit the writes made while
        // closing.
        host::FaultHost::Scope scope;
        // The second write is the one to fail: the first carries the upper half, the second the
        // new root.
        host::FaultHost::plan({host::bit(host::Call::write), 2});
        EXPECT_LT(append(ndx_, pad_key(ndx_, num(4)), 5), 0);
        // Without this check, an insertion that failed for another reason would pass as the case
        // under test.
        ASSERT_TRUE(host::FaultHost::injected());
    }
    EXPECT_EQ(ndx_->h.root_block, old_root);
    reopen();
    EXPECT_EQ(ndx_->h.root_block, old_root);
    expect_sound(ndx_, 5);
    EXPECT_FALSE(walk_forward(ndx_).empty()) << "the lower half stays reachable";
}

TEST_F(NdxChange, NonUniqueIndexPutsTheNewEntryFirst) {
    ASSERT_NE(make("C2"), nullptr);
    // An insertion goes in ahead of the entries with an equal key, so records 5, 6, 7 come back as
    // 7, 6, 5.
    for (int r = 5; r <= 7; ++r) ASSERT_EQ(append(ndx_, "KK", r), 0);
    auto all = walk_forward(ndx_);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rec, 7);
    EXPECT_EQ(all[1].rec, 6);
    EXPECT_EQ(all[2].rec, 5);
}

TEST_F(NdxChange, KeyAboveAllUpdatesRightmostEntriesToTheRoot) {
    ASSERT_NE(make("C100"), nullptr);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i * 2)), i + 1), 0);
    // Enough room in the rightmost leaf: remove its neighbour-less top first.
    std::string top = pad_key(ndx_, num(118));
    ASSERT_EQ(remove(ndx_, top, 60), 0);
    std::string above = pad_key(ndx_, num(500));
    // The removal left a free slot, so 500 goes in without a split. No split carries a key upwards
    // here, and the rightmost entry of each branch has to be raised to the new highest key by
    // itself.
    ASSERT_EQ(append(ndx_, above, 61), 0);
    ASSERT_EQ(_ndx_read_block(ndx_, ndx_->h.root_block), 0);
    // Entry c, one past the counted ones, belongs to the rightmost child and so must hold the
    // highest key of the index.
    int32_t c = ndx::count_of(__ndx_buff);
    EXPECT_EQ(std::memcmp(ndx::key_of(ndx::entry(ndx_, __ndx_buff, c)), above.data(), 100), 0);
    expect_sound(ndx_, 61);
}

TEST_F(NdxChange, RemovingEveryEntryResetsTheIndex) {
    ASSERT_NE(make("C100"), nullptr);
    const int n = 50;
    // 7 and 50 share no factor, so (i * 7) % 50 gives each key from 0 to 49 once, in mixed order:
    // 0, 7, ... 49, 6, 13. The removals repeat the formula, which pairs each key with its record
    // again.
    for (int i = 0; i < n; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num((i * 7) % n)), i + 1), 0);
    reopen();
    size_t length = read_file(name_).size();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(remove(ndx_, pad_key(ndx_, num((i * 7) % n)), i + 1), 0) << i;
        if (i + 1 < n) expect_sound(ndx_, n);
    }
    EXPECT_EQ(ndx_->h.root_block, 1);
    EXPECT_EQ(ndx_->h.next_block, 2);
    // A slot still naming a block from before the reset could serve its old image once that block
    // number is handed out again.
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(ndx_->c[i].block, 0);
    // Read with no flush in between, so the reset itself must have written the zeroed block.
    EXPECT_EQ(disk_block(1), std::vector<uint8_t>(512, 0));
    int32_t rec = 0;
    EXPECT_EQ(_ndx_find_first(ndx_, &rec), DB_ERR_EOF);
    reopen();
    EXPECT_EQ(read_file(name_).size(), length);
    EXPECT_EQ(ndx_->h.next_block, 2);
    // The reset index grows again over the stale blocks.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i)), i + 1), 0);
    expect_sound(ndx_, 20);
    EXPECT_EQ(walk_forward(ndx_).size(), 20u);
}

TEST_F(NdxChange, RemovingFromTheMiddleOfALeafShiftsTheRest) {
    ASSERT_NE(make("C4"), nullptr);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(append(ndx_, num(i), i), 0);
    ASSERT_EQ(remove(ndx_, num(2), 2), 0);
    // This read goes through the cache, so the removal is visible without a flush.
    ASSERT_EQ(_ndx_read_block(ndx_, 1), 0);
    EXPECT_EQ(ndx::count_of(__ndx_buff), 4);
    int32_t want[] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ndx::record_of(ndx::entry(ndx_, __ndx_buff, i)), want[i]);
}

TEST_F(NdxChange, RemovingALeafsLastEntryCarriesItsNewKeyUp) {
    ASSERT_NE(make("C100"), nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i)), i + 1), 0);
    std::string last = pad_key(ndx_, num(39));
    std::string key = last;
    // The key buffer is overwritten here too: when a leaf loses its highest entry, the key before
    // it has to replace the old one in the branches above.
    ASSERT_EQ(_ndx_remove(ndx_, key.data(), 40), 0);
    EXPECT_EQ(key, pad_key(ndx_, num(38)));  // the caller's key now holds the new highest
    expect_sound(ndx_, 40);
    ASSERT_EQ(_ndx_read_block(ndx_, ndx_->h.root_block), 0);
    int32_t c = ndx::count_of(__ndx_buff);
    EXPECT_EQ(std::memcmp(ndx::key_of(ndx::entry(ndx_, __ndx_buff, c)), key.data(), 100), 0);
}

TEST_F(NdxChange, AnEmptiedLeafIsDroppedFromItsParent) {
    ASSERT_NE(make("C100"), nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i)), i + 1), 0);
    int32_t rec = 0;
    ASSERT_EQ(_ndx_find_first(ndx_, &rec), 0);
    // The search leaves its path in p, with p_index at the leaf, which is how the test learns the
    // block number.
    const int32_t leaf = ndx_->p[ndx_->p_index].block;
    ASSERT_EQ(_ndx_read_block(ndx_, leaf), 0);
    const int32_t in_leaf = ndx::count_of(__ndx_buff);
    const int32_t next_block = ndx_->h.next_block;
    // Keys were inserted in ascending order with record i + 1, so the leftmost leaf holds exactly
    // keys 0 to in_leaf - 1.
    for (int i = 0; i < in_leaf; ++i) ASSERT_EQ(remove(ndx_, pad_key(ndx_, num(i)), i + 1), 0);
    EXPECT_EQ(ndx_->h.next_block, next_block);
    ASSERT_EQ(_ndx_flush(ndx_), 0);
    // The block stays in the file with count 0. The check below still finds no problem, because no
    // parent leads to it any more; an empty leaf that is still linked would be reported.
    EXPECT_EQ(ndx::count_of(disk_block(leaf).data()), 0);
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx_, 40, &c), 0);
    EXPECT_EQ(c.problems, 0) << describe(c);
    EXPECT_EQ(c.entries, 40 - in_leaf);
    ASSERT_EQ(_ndx_find_first(ndx_, &rec), 0);
    EXPECT_EQ(rec, in_leaf + 1);
    EXPECT_NE(ndx_->p[ndx_->p_index].block, leaf);
}

TEST_F(NdxChange, RemovalWalksOverEqualKeys) {
    struct Case {
        bool more_after;  // a greater key follows the K entries
        int32_t rec;
        int16_t code;
    };
    // The K entries stand in the order 4, 9, 2, so the cases remove the last, the middle and the
    // first. Record 7 is absent: with Z behind them the walk stops at a greater key and answers
    // NOMATCH, without it the walk runs out of entries and answers EOF.
    const Case cases[] = {{true, 2, 0},  {true, 9, 0},  {true, 4, 0},
                          {true, 7, DB_ERR_NOMATCH}, {false, 7, DB_ERR_EOF}, {false, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rec) + (c.more_after ? " with more" : " at the end"));
        ASSERT_NE(make("C1"), nullptr);
        ASSERT_EQ(append(ndx_, "A", 1), 0);
        for (int32_t r : {2, 9, 4}) ASSERT_EQ(append(ndx_, "K", r), 0);  // index order 4, 9, 2
        if (c.more_after) {
            ASSERT_EQ(append(ndx_, "Z", 5), 0);
        }
        auto before = walk_forward(ndx_);
        EXPECT_EQ(remove(ndx_, "K", c.rec), c.code);
        // Copied at once, because the walk below also ends in an error code and may replace the
        // name.
        const std::string module = __err_func;
        auto after = walk_forward(ndx_);
        if (c.code == 0) {
            EXPECT_EQ(after.size() + 1, before.size());
            for (const Entry& e : after) EXPECT_NE(e.rec, c.rec);
        } else {
            EXPECT_EQ(module, "NREMOVE");
            EXPECT_EQ(after, before);
        }
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

TEST_F(NdxChange, RemovalRefusals) {
    ASSERT_NE(make("C1U"), nullptr);
    ASSERT_EQ(append(ndx_, "K", 4), 0);
    ASSERT_EQ(append(ndx_, "M", 6), 0);
    // The key is there but belongs to record 4, so the removal itself refuses; for "L" the search
    // has already failed and its name is reported.
    EXPECT_EQ(remove(ndx_, "K", 5), DB_ERR_NOMATCH);
    EXPECT_STREQ(__err_func, "NREMOVE");
    EXPECT_EQ(remove(ndx_, "L", 4), DB_ERR_NOMATCH);
    EXPECT_STREQ(__err_func, "NFIND");
    EXPECT_EQ(remove(ndx_, "Z", 4), DB_ERR_EOF);
    EXPECT_EQ(walk_forward(ndx_).size(), 2u);
    char k = 'K';
    EXPECT_EQ(_ndx_remove(nullptr, &k, 4), DB_ERR_NODESC);
    EXPECT_EQ(_ndx_append(nullptr, &k, 4), DB_ERR_NODESC);
    EXPECT_EQ(append(ndx_, "Q", 0), DB_ERR_VALUE);  // records are numbered from 1
}

// Reads 99 other blocks at a spare path level, so that every block of the
// current path leaves the cache, and restores the path and __ndx_buff.
void evict_path(NDX* ndx, int32_t from, int32_t to) {
    uint8_t leaf[512];
    std::memcpy(leaf, __ndx_buff, 512);
    const int16_t level = ndx->p_index;
    const PATH spare = ndx->p[27];
    // Level 27 lies beyond any path a search can build, as the deepest leaf sits at level 26.
    // Reads made at this level leave the real path entries alone.
    ndx->p_index = 27;
    int read = 0;
    for (int32_t b = from; b < to && read < 99; ++b) {
        bool on_path = false;
        // A block of the path must not be read here, since that would bring it back into the
        // cache.
        for (int k = 0; k <= level; ++k) on_path |= ndx->p[k].block == b;
        if (!on_path && _ndx_read_block(ndx, b) == 0) ++read;
    }
    // Fewer reads would leave room for path blocks to survive, so the index needs at least 99
    // blocks outside the path.
    ASSERT_EQ(read, 99);
    ndx->p[27] = spare;
    ndx->p_index = level;
    std::memcpy(__ndx_buff, leaf, 512);
}

bool path_cached(NDX* ndx) {
    // A local image keeps the probe from disturbing __ndx_buff, which the pending change still
    // needs.
    uint8_t img[512];
    for (int k = 0; k <= ndx->p_index; ++k)
        if (_ndx_read_cache(ndx, ndx->p[k].block, img) == 0) return true;
    return false;
}

TEST_F(NdxChange, ChangesCompleteAfterThePathLeftTheCache) {
    ASSERT_NE(make("C100"), nullptr);
    const int n = 400;  // about 200 blocks of capacity 4
    for (int i = 0; i < n; ++i) ASSERT_EQ(append(ndx_, pad_key(ndx_, num(i * 2)), i + 1), 0);
    // Leaves enough blocks for the 99 reads of evict_path after the path's own are skipped.
    ASSERT_GT(ndx_->h.next_block, 150);
    // Removal of the last entry of the index: carried up through every level.
    std::string key = pad_key(ndx_, num(2 * (n - 1)));
    int32_t rec = 0;
    // The search and the change are called separately, so that the path can be evicted between
    // them; ndx_rmv then has to fetch the parents from disk again.
    ASSERT_EQ(_ndx_find(ndx_, key.c_str(), &rec), 0);
    evict_path(ndx_, 1, ndx_->h.next_block);
    ASSERT_FALSE(path_cached(ndx_));
    ASSERT_EQ(ndx_rmv(ndx_, key.data()), 0);
    expect_sound(ndx_, n);
    // Insertion above every key, splitting the full rightmost blocks.
    for (int i = 0; i < 6; ++i) {
        key = pad_key(ndx_, num(5000 + i));
        // EOF is the expected answer for a key above all others, and the path is still left at the
        // rightmost leaf, where ndx_add continues.
        ASSERT_EQ(_ndx_find(ndx_, key.c_str(), &rec), DB_ERR_EOF);
        evict_path(ndx_, 1, ndx_->h.next_block);
        ASSERT_FALSE(path_cached(ndx_));
        ASSERT_EQ(ndx_add(ndx_, 0, n + 1 + i, __ndx_buff, key.data()), 0);
        expect_sound(ndx_, n + 10);
    }
    EXPECT_EQ(walk_forward(ndx_).size(), static_cast<size_t>(n - 1 + 6));
}

TEST_F(NdxChange, LongWalkOverEqualKeysCompletes) {
    ASSERT_NE(make("C100"), nullptr);
    const int n = 600;
    std::string k = pad_key(ndx_, "K");
    // Each new entry goes in front, so the K records run from 600 down to 1.
    for (int r = 1; r <= n; ++r) ASSERT_EQ(append(ndx_, k, r), 0);
    ASSERT_EQ(append(ndx_, pad_key(ndx_, "L"), n + 1), 0);
    // Record 1 is the last K entry: the walk passes hundreds of blocks.
    ASSERT_EQ(remove(ndx_, k, 1), 0);
    expect_sound(ndx_, n + 1);
    auto all = walk_forward(ndx_);
    ASSERT_EQ(all.size(), static_cast<size_t>(n));
    // 599 K entries and one L remain. Index 598 is the last K, now record 2, and index 599 is the
    // L entry with record 601.
    EXPECT_EQ(all[n - 2].rec, 2);
    EXPECT_EQ(all[n - 1].rec, n + 1);
}

}  // namespace
}  // namespace tabulo::test
