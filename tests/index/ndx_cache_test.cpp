// The block cache seen through the host's file transfers: hits, fill order,
// least-recently-read eviction, deferred write-back, flush, the header at
// close, and the state left by failed reads and write-backs.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace tabulo::test
