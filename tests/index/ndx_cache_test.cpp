// The block cache seen through the host's file transfers: hits, fill order,
// least-recently-read eviction, deferred write-back, flush, the header at
// close, and the state left by failed reads and write-backs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;

class NdxCache : public TempDirTest {
protected:
    // An index of about 200 blocks, closed and opened again: a cold cache.
    void SetUp() override {
        name_ = path("B.NDX");
        ndx_ = _ndx_creat(name_.c_str(), "K", "C100");
        ASSERT_NE(ndx_, nullptr);
        for (int i = 0; i < 400; ++i) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04d", i);
            ASSERT_EQ(append(ndx_, pad_key(ndx_, buf), i + 1), 0);
        }
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = _ndx_ready(name_.c_str(), DB_READWRITE);
        ASSERT_NE(ndx_, nullptr);
        ASSERT_GT(ndx_->h.next_block, 120);
        BlockLog::clear();
    }
    void TearDown() override {
        if (ndx_) {
            EXPECT_EQ(_ndx_finish(ndx_), 0);
        }
    }
    std::vector<uint8_t> cache_bytes() const {
        auto* p = reinterpret_cast<const uint8_t*>(ndx_->c);
        return std::vector<uint8_t>(p, p + sizeof ndx_->c);
    }
    void read_range(int32_t from, int32_t to) {
        for (int32_t b = from; b <= to; ++b) ASSERT_EQ(_ndx_read_block(ndx_, b), 0) << b;
    }
    std::string name_;
    NDX* ndx_ = nullptr;
};

TEST_F(NdxCache, SecondReadIsServedFromTheCache) {
    FaultHost::Scope scope(&BlockLog::table());
    read_range(5, 7);
    ASSERT_EQ(_ndx_read_block(ndx_, 5), 0);
    EXPECT_EQ(BlockLog::reads, (std::vector<int64_t>{5, 6, 7}));
    EXPECT_EQ(ndx_->c[100].prior, 1);  // slot 1, block 5, is now the most recent
    EXPECT_EQ(ndx_->c[0].next, 2);
    EXPECT_EQ(ndx_->p[0].block, 5);
}

TEST_F(NdxCache, HundredthBlockEvictsTheLeastRecentlyRead) {
    FaultHost::Scope scope(&BlockLog::table());
    read_range(1, 99);
    for (int i = 1; i <= 99; ++i) ASSERT_EQ(ndx_->c[i].block, i);  // slots fill in order
    ASSERT_EQ(_ndx_read_block(ndx_, 2), 0);  // block 2 becomes the most recent
    ASSERT_EQ(_ndx_read_block(ndx_, 100), 0);
    EXPECT_EQ(ndx_->c[1].block, 100);
    ASSERT_EQ(_ndx_read_block(ndx_, 101), 0);
    EXPECT_EQ(ndx_->c[3].block, 101);  // block 2 was spared
    EXPECT_EQ(ndx_->c[2].block, 2);
    EXPECT_TRUE(BlockLog::writes.empty());  // clean victims are dropped
    EXPECT_EQ(BlockLog::reads.size(), 101u);
}

TEST_F(NdxCache, DirtyVictimIsWrittenToItsOwnBlock) {
    read_range(1, 99);
    uint8_t image[512];
    ASSERT_EQ(_ndx_read_cache(ndx_, 1, image), 0);
    image[510] = 0xEE;  // beyond the entries: the block stays sound
    FaultHost::Scope scope(&BlockLog::table());
    ASSERT_EQ(_ndx_cache_write_block(ndx_, 1, image), 0);
    EXPECT_EQ(ndx_->c[1].update, 1);
    EXPECT_TRUE(BlockLog::writes.empty());
    ASSERT_EQ(_ndx_read_block(ndx_, 100), 0);
    // The header goes first, marked: the index on disk is now being changed.
    EXPECT_EQ(BlockLog::writes, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(read_file(name_)[124], 0x01);
    EXPECT_EQ(read_file(name_)[512 + 510], 0xEE);
    EXPECT_EQ(ndx_->c[1].block, 100);
    EXPECT_EQ(ndx_->c[1].update, 0);
}

TEST_F(NdxCache, UncachedBlockIsWrittenThrough) {
    auto file = read_file(name_);
    uint8_t image[512];
    std::memcpy(image, &file[4 * 512], 512);
    image[510] ^= 0x5A;  // beyond the entries: the block stays sound
    FaultHost::Scope scope(&BlockLog::table());
    ASSERT_EQ(_ndx_cache_write_block(ndx_, 4, image), 0);
    EXPECT_EQ(BlockLog::writes, (std::vector<int64_t>{0, 4}));  // the marked header first
    EXPECT_EQ(ndx_->c[1].block, 0);  // nothing was cached
    EXPECT_EQ(read_file(name_)[4 * 512 + 510], image[510]);
}

TEST_F(NdxCache, FlushWritesEachDirtySlotOnceUnderTheMark) {
    read_range(10, 20);
    uint8_t image[512];
    for (int32_t b : {18, 12, 15}) {
        ASSERT_EQ(_ndx_read_cache(ndx_, b, image), 0);
        ASSERT_EQ(_ndx_cache_write_block(ndx_, b, image), 0);
    }
    const auto file = read_file(name_);
    const std::vector<uint8_t> header(file.begin(), file.begin() + 512);
    FaultHost::Scope scope(&BlockLog::table());
    ASSERT_EQ(_ndx_flush(ndx_), 0);
    EXPECT_EQ(BlockLog::writes, (std::vector<int64_t>{0, 12, 15, 18}));  // the mark, then slot order
    ASSERT_EQ(_ndx_flush(ndx_), 0);
    EXPECT_EQ(BlockLog::writes.size(), 4u);
    auto now = read_file(name_);
    EXPECT_EQ(now[124], 0x01);
    now[124] = 0;
    EXPECT_TRUE(std::equal(header.begin(), header.end(), now.begin())) << "only the mark changed";
    // The header is rewritten at close, since blocks were written, unmarked.
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    ndx_ = nullptr;
    EXPECT_EQ(BlockLog::writes, (std::vector<int64_t>{0, 12, 15, 18, 0}));
    EXPECT_EQ(read_file(name_)[124], 0x00);
}

TEST_F(NdxCache, BlockNumbersOutsideTheFile) {
    FaultHost::Scope scope;
    const auto before = cache_bytes();
    EXPECT_EQ(_ndx_read_block(ndx_, ndx_->h.next_block), DB_ERR_EOF);
    EXPECT_STREQ(__err_func, "NSEEK");
    EXPECT_EQ(_ndx_read_block(ndx_, -1), DB_ERR_BOF);
    EXPECT_EQ(_ndx_read_block(ndx_, 0), DB_ERR_BOF);  // the header is no node
    EXPECT_EQ(FaultHost::calls(Call::seek) + FaultHost::calls(Call::read), 0);
    EXPECT_EQ(cache_bytes(), before);
}

TEST_F(NdxCache, CacheLookupNeverReadsTheFile) {
    read_range(1, 3);
    std::strcpy(__err_func, "MARK");
    const auto before = cache_bytes();
    uint8_t image[512];
    FaultHost::Scope scope;
    EXPECT_EQ(_ndx_read_cache(ndx_, 50, image), DB_ERR_NOTCACHED);
    EXPECT_STREQ(__err_func, "MARK");
    EXPECT_EQ(_ndx_read_cache(ndx_, 2, image), 0);
    EXPECT_EQ(std::memcmp(image, ndx_->c[2].buff, 512), 0);
    EXPECT_EQ(cache_bytes(), before);  // not even the recency chain moves
    EXPECT_EQ(FaultHost::calls(Call::read), 0);
}

TEST_F(NdxCache, FailedReadLeavesTheCacheAsItWas) {
    read_range(1, 99);  // a full cache: the next read would evict
    struct Case {
        const char* what;
        Call call;
        int16_t code;
        const char* module;
    };
    const Case cases[] = {{"read", Call::read, DB_ERR_IO, "NREAD"},
                          {"seek", Call::seek, DB_ERR_SEEK, "NSEEK"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = cache_bytes();
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(c.call), 1});
        EXPECT_EQ(_ndx_read_block(ndx_, 110), c.code);
        EXPECT_STREQ(__err_func, c.module);
        EXPECT_EQ(cache_bytes(), before);
    }
}

TEST_F(NdxCache, FailedWriteBackKeepsTheVictimDirty) {
    read_range(1, 99);
    uint8_t image[512];
    ASSERT_EQ(_ndx_read_cache(ndx_, 1, image), 0);
    ASSERT_EQ(_ndx_cache_write_block(ndx_, 1, image), 0);
    const auto before = cache_bytes();
    // The first write is the marked header, the second the victim itself.
    for (auto [n, module] : {std::pair{1, "NWRIT1ST"}, std::pair{2, "NWRITE"}}) {
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(Call::write), n});
        EXPECT_EQ(_ndx_read_block(ndx_, 100), DB_ERR_IO);
        EXPECT_STREQ(__err_func, module);
        EXPECT_EQ(cache_bytes(), before);
    }
    EXPECT_EQ(ndx_->c[1].block, 1);
    EXPECT_EQ(ndx_->c[1].update, 1);
    EXPECT_EQ(_ndx_read_cache(ndx_, 100, image), DB_ERR_NOTCACHED);
    // The next try succeeds and writes the victim.
    ASSERT_EQ(_ndx_read_block(ndx_, 100), 0);
    EXPECT_EQ(ndx_->c[1].block, 100);
}

TEST_F(NdxCache, FailedFlushLeavesTheRestDirty) {
    read_range(1, 5);
    uint8_t image[512];
    for (int32_t b = 1; b <= 5; ++b) {
        ASSERT_EQ(_ndx_read_cache(ndx_, b, image), 0);
        ASSERT_EQ(_ndx_cache_write_block(ndx_, b, image), 0);
    }
    {
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(Call::write), 4});  // the mark, blocks 1 and 2, then 3
        EXPECT_EQ(_ndx_flush(ndx_), DB_ERR_IO);
    }
    int16_t dirty[] = {0, 0, 1, 1, 1};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(ndx_->c[i].update, dirty[i - 1]) << i;
    // Closing after a failed flush writes no header.
    FaultHost::Scope scope(&BlockLog::table());
    FaultHost::plan({host::bit(Call::write), 1});
    EXPECT_EQ(_ndx_finish(ndx_), DB_ERR_IO);
    ndx_ = nullptr;
    EXPECT_EQ(BlockLog::writes, (std::vector<int64_t>{}));
}

// ---- The clean-block cache of handles that deny others write access. ----

// The slots and the map beside them, without c[0], whose image area holds
// the clean-block cache's pointer in an exclusive handle.
std::vector<uint8_t> slot_bytes(const NDX* ndx) {
    auto* p = reinterpret_cast<const uint8_t*>(&ndx->c[1]);
    return std::vector<uint8_t>(p, p + sizeof(CACHE) * 100);
}

// Blocks read once are read again from the file only by handles that may
// meet other writers' changes.
TEST_F(NdxCache, OnlyAHandleDenyingWritesKeepsTheBlocksItRead) {
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    const struct {
        int16_t mode;
        bool keeps;
    } cases[] = {{DB_READWRITE, false},
                 {DB_READ, false},
                 {DB_READWRITE | DB_DENY_NONE, false},
                 {DB_READWRITE | DB_DENY_READ, false},
                 {DB_READWRITE | DB_DENY_WRITE, true},
                 {DB_READ | DB_DENY_WRITE, true},
                 {DB_READWRITE | DB_DENY_ALL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ndx_ = _ndx_ready(name_.c_str(), c.mode);
        ASSERT_NE(ndx_, nullptr);
        read_range(1, 150);  // more than the 99 slots hold
        BlockLog::clear();
        FaultHost::Scope scope(&BlockLog::table());
        read_range(1, 150);
        EXPECT_EQ(BlockLog::reads.size(), c.keeps ? 0u : 150u);
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

// The same random appends and removals through a shared and an exclusive
// handle on copies of one index, emptying it once on the way: the same
// results, slots and writes at every step, the same files at the end.
TEST_F(NdxCache, ExclusiveHandleWritesWhatASharedOneWrites) {
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    ndx_ = nullptr;
    const std::string copy = path("C.NDX");
    std::filesystem::copy_file(name_, copy);
    NDX* shared = _ndx_ready(name_.c_str(), DB_READWRITE);
    NDX* mine = _ndx_ready(copy.c_str(), DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(mine, nullptr);
    std::vector<Entry> held;
    for (int i = 0; i < 400; ++i) held.push_back({pad_key(shared, std::to_string(10000 + i).substr(1)), i + 1});
    std::mt19937 rng(99);
    int32_t next_rec = 401;
    auto step = [&](bool add) {
        Entry e;
        if (add) {
            e = {pad_key(shared, std::to_string(rng() % 700)), next_rec++};
            held.push_back(e);
        } else {
            size_t at = rng() % held.size();
            e = held[at];
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::vector<int64_t> writes[2];
        int16_t codes[2];
        NDX* both[2] = {shared, mine};
        for (int k = 0; k < 2; ++k) {
            FaultHost::Scope scope(&BlockLog::table());
            codes[k] = add ? append(both[k], e.key, e.rec) : remove(both[k], e.key, e.rec);
            writes[k] = BlockLog::writes;
            BlockLog::clear();
        }
        ASSERT_EQ(codes[0], 0);
        ASSERT_EQ(codes[1], codes[0]);
        ASSERT_EQ(writes[1], writes[0]);
        ASSERT_EQ(slot_bytes(mine), slot_bytes(shared));
    };
    for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) step(rng() % 3 != 0);
    while (!held.empty() && !HasFatalFailure()) step(false);  // the root empties: the index is reset
    for (int i = 0; i < 800 && !HasFatalFailure(); ++i) step(rng() % 4 != 0);
    expect_sound(mine);
    EXPECT_EQ(walk_forward(mine), walk_forward(shared));
    EXPECT_EQ(walk_backward(mine), walk_backward(shared));
    ASSERT_EQ(_ndx_finish(shared), 0);
    ASSERT_EQ(_ndx_finish(mine), 0);
    EXPECT_EQ(read_file(copy), read_file(name_));
}

// A block this handle wrote is served as written; after a failed write of
// it the file is read again, since its bytes there are not known.
TEST_F(NdxCache, KeptBlocksFollowTheHandlesOwnWrites) {
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed write" : "write");
        // Read before the open: on Windows a handle denying all keeps other
        // readers of the file out.
        uint8_t image[512];
        std::memcpy(image, &read_file(name_).at(5 * 512), 512);
        image[511] ^= 0x33;  // beyond the entries: the block stays sound
        ndx_ = _ndx_ready(name_.c_str(), DB_READWRITE | DB_DENY_ALL);
        ASSERT_NE(ndx_, nullptr);
        read_range(1, 120);  // block 5 is kept, and no longer in a slot
        ASSERT_EQ(_ndx_read_cache(ndx_, 5, nullptr), DB_ERR_NOTCACHED);
        {
            FaultHost::Scope scope;
            if (fails) FaultHost::plan({host::bit(Call::write), 2, false, true});  // after the mark
            EXPECT_EQ(_ndx_write_block(ndx_, 5, image), fails ? DB_ERR_IO : 0);
        }
        BlockLog::clear();
        FaultHost::Scope scope(&BlockLog::table());
        ASSERT_EQ(_ndx_read_block(ndx_, 5), 0);
        EXPECT_EQ(BlockLog::reads, fails ? std::vector<int64_t>{5} : std::vector<int64_t>{});
        if (!fails) {
            EXPECT_EQ(std::memcmp(__ndx_buff, image, 512), 0);
        }
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

}  // namespace
}  // namespace tabulo::test
