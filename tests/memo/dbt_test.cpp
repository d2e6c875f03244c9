// The memo engine against real files: block layouts, counters, reads of
// memos written elsewhere, short files, and failures injected by FaultHost.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/buffers.h"
#include "host/fault_host.h"
#include "memo/dbt.h"
#include "memo/dbt_whole.h"
#include "support/real_files.h"
#include "support/tempdir.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;
using test::read_file;
using test::write_file;

constexpr size_t kBlock = 512;

std::vector<uint8_t> block0(uint32_t counter) {
    std::vector<uint8_t> b(kBlock, 0);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(counter >> (8 * i));
    return b;
}

// A text of n bytes, no zero byte and no end mark in it.
std::string text_of(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

uint32_t counter_of(const std::vector<uint8_t>& file) {
    return file[0] | (file[1] << 8) | (file[2] << 16) | (static_cast<uint32_t>(file[3]) << 24);
}

class DbtTest : public test::TempDirTest {
protected:
    std::string base() const { return path("memo"); }
    std::string file() const { return path("memo.DBT"); }
};

TEST_F(DbtTest, NewFileIsBlockZeroAlone) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    EXPECT_EQ(__db_error, 0);
    EXPECT_EQ(dbt->number_of_block, 1);
    EXPECT_EQ(_dbt_finish(dbt), 0);
    EXPECT_EQ(read_file(file()), block0(1));
}

// Each text goes to block 1 of a new file; the file is inspected directly,
// since a read delivers at most 4096 bytes. The two end marks follow the
// text; a second block is taken only when the second mark needs it (511).
TEST_F(DbtTest, BlockLayoutsByLength) {
    const struct {
        size_t len;
        int32_t blocks;
    } cases[] = {{0, 1}, {1, 1}, {510, 1}, {511, 2}, {512, 2}, {513, 2}, {1000, 2}, {1022, 2}, {1023, 3},
                 {5000, 10}, {70000, 137}};
    for (const auto& [len, blocks] : cases) {
        SCOPED_TRACE(len);
        DBT* dbt = _dbt_creat(base().c_str());
        ASSERT_NE(dbt, nullptr);
        std::string text = text_of(len);
        EXPECT_EQ(_dbt_append(dbt, text.c_str()), 1);
        EXPECT_EQ(dbt->number_of_block, 1 + blocks);

        std::vector<char> back(4097, 'x');
        EXPECT_EQ(_dbt_get(dbt, 1, back.data()), 0);
        EXPECT_EQ(std::string(back.data()), text.substr(0, 4096));
        EXPECT_EQ(_dbt_finish(dbt), 0);

        std::vector<uint8_t> f = read_file(file());
        ASSERT_EQ(f.size(), kBlock * (1 + blocks));
        EXPECT_EQ(counter_of(f), static_cast<uint32_t>(1 + blocks));
        EXPECT_TRUE(std::equal(f.begin() + 4, f.begin() + kBlock, std::vector<uint8_t>(kBlock - 4).begin()));
        EXPECT_EQ(std::string(f.begin() + kBlock, f.begin() + kBlock + len), text);
        EXPECT_EQ(f[kBlock + len], 0x1A);
        EXPECT_EQ(f[kBlock + len + 1], 0x1A);
        for (size_t i = kBlock + len + 2; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << "at " << i;
    }
}

TEST_F(DbtTest, AppendsFollowOneAnotherAndReadBack) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    std::string a = text_of(600), b = "second", c = "";
    EXPECT_EQ(_dbt_append(dbt, a.c_str()), 1);
    EXPECT_EQ(_dbt_append(dbt, b.c_str()), 3);
    EXPECT_EQ(_dbt_append(dbt, c.c_str()), 4);
    EXPECT_EQ(dbt->number_of_block, 5);
    ASSERT_EQ(_dbt_finish(dbt), 0);

    dbt = _dbt_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbt, nullptr);
    EXPECT_EQ(dbt->number_of_block, 5);
    EXPECT_EQ(dbt->update, 0);
    char back[4097];
    for (auto [blk, want] : {std::pair{1, a}, {3, b}, {4, c}}) {
        ASSERT_EQ(_dbt_get(dbt, blk, back), 0);
        EXPECT_EQ(std::string(back), want);
    }
    EXPECT_EQ(_dbt_finish(dbt), 0);
}

TEST_F(DbtTest, BlockOutOfRangeLeavesBufferAlone) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    ASSERT_EQ(_dbt_append(dbt, "x"), 1);  // counter 2
    for (auto [blk, code] : {std::pair{0, -3}, {-7, -3}, {2, -2}, {1000, -2}}) {
        char back[4097] = "untouched";
        EXPECT_EQ(_dbt_get(dbt, blk, back), code) << blk;
        EXPECT_STREQ(back, "untouched");
    }
    _dbt_finish(dbt);
}

// Memos as other programs leave them: two end marks, a zero byte before the
// mark, a file that ends before any mark, a text running over 8 blocks.
TEST_F(DbtTest, ReadsOfForeignBlocks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> blocks;  // from block 1 on
        const char* want_prefix;
        size_t want_len;
        int32_t whole_len;  // as the whole read gives it, without the limit
    };
    auto block = [](const std::string& s, uint8_t fill) {
        std::vector<uint8_t> b(kBlock, fill);
        std::memcpy(b.data(), s.data(), s.size());
        return b;
    };
    std::vector<uint8_t> two_marks = block("hello\x1A\x1A", 0);
    std::vector<uint8_t> cut = block("no mark", 'z');
    cut.resize(100);  // the file ends inside block 1
    std::vector<uint8_t> long_text;
    for (int i = 0; i < 9; ++i) {
        auto b = block("", 'q');
        long_text.insert(long_text.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> zero_first = block(std::string("ab\0cd", 5), 0);
    auto rest = block("tail\x1A", 0);
    zero_first.insert(zero_first.end(), rest.begin(), rest.end());
    // Text, zero bytes, then the mark (as python3-dbfread reads it, the
    // memo ends there): the next memo's block is not taken in.
    std::vector<uint8_t> mark_after_zeros = block("last", 0);
    mark_after_zeros[300] = 0x1A;
    auto next_memo = block("next memo\x1A", 0);
    mark_after_zeros.insert(mark_after_zeros.end(), next_memo.begin(), next_memo.end());

    const Case cases[] = {
        {"two end marks", two_marks, "hello", 5, 5},
        {"file ends first", cut, "no markzzz", 100, 100},
        {"no mark in 8 blocks", long_text, "qqqq", 4096, 9 * 512},
        {"zero byte ends a block's text", zero_first, "abtail", 6, 6},
        {"a mark after zero bytes ends the memo", mark_after_zeros, "last", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = block0(10);
        f.insert(f.end(), c.blocks.begin(), c.blocks.end());
        write_file(file(), f);
        DBT* dbt = _dbt_ready(base().c_str(), DB_READ);
        ASSERT_NE(dbt, nullptr);
        std::vector<char> back(4097, 'x');
        EXPECT_EQ(_dbt_get(dbt, 1, back.data()), 0);
        EXPECT_EQ(std::strlen(back.data()), c.want_len);
        EXPECT_EQ(std::strncmp(back.data(), c.want_prefix, std::strlen(c.want_prefix)), 0);
        std::vector<char> whole(8192, 'x');
        EXPECT_EQ(_dbt_get_whole(dbt, 1, whole.data(), 8192), c.whole_len);
        EXPECT_EQ(_dbt_finish(dbt), 0);
    }
}

TEST_F(DbtTest, ReadOnlyUseWritesNothing) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    _dbt_append(dbt, "kept");
    _dbt_finish(dbt);
    std::vector<uint8_t> before = read_file(file());
    {
        FaultHost::Scope scope;
        dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        char back[4097];
        EXPECT_EQ(_dbt_get(dbt, 1, back), 0);
        EXPECT_EQ(_dbt_finish(dbt), 0);
        EXPECT_EQ(FaultHost::calls(Call::write), 0);
    }
    EXPECT_EQ(read_file(file()), before);
}

// An append grows the file to the end of a memo of several blocks, writes
// the counter, then the memo's whole blocks in one write and its last block
// in another. The file's length is asked once an open, and the last block
// read back only before the open's first append.
TEST_F(DbtTest, AppendTransfers) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    std::string text = text_of(70000);
    FaultHost::Scope scope;
    EXPECT_EQ(_dbt_append(dbt, text.c_str()), 1);
    EXPECT_EQ(FaultHost::calls(Call::seek), 3);
    EXPECT_EQ(FaultHost::calls(Call::read), 1);
    EXPECT_EQ(FaultHost::calls(Call::truncate), 1);
    EXPECT_EQ(FaultHost::calls(Call::write), 3);
    EXPECT_EQ(_dbt_append(dbt, "more"), 138);
    EXPECT_EQ(FaultHost::calls(Call::read), 1);
    EXPECT_EQ(FaultHost::calls(Call::truncate), 1) << "a memo of one block needs no growing first";
    EXPECT_EQ(FaultHost::calls(Call::write), 5);
    EXPECT_EQ(FaultHost::calls(Call::size), 1);
    _dbt_finish(dbt);
}

// The real dbase_83.dbt is shorter than its counter says: the new memo must
// still land at the block the append returns.
TEST_F(DbtTest, ShortRealFileTakesAppendAtItsCounter) {
    REQUIRE_REAL_FILES();
    std::filesystem::copy_file(std::string(test::fixtures_real()) + "/dbase_83.dbt", file());
    std::filesystem::permissions(file(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    size_t size_before = read_file(file()).size();
    DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbt, nullptr);
    int32_t counter = dbt->number_of_block;
    ASSERT_GT(static_cast<size_t>(counter) * kBlock, size_before);
    char back[4097];
    EXPECT_EQ(_dbt_get(dbt, 1, back), 0);
    EXPECT_GT(std::strlen(back), 0u);

    EXPECT_EQ(_dbt_append(dbt, "a new memo"), counter);
    EXPECT_EQ(_dbt_get(dbt, counter, back), 0);
    EXPECT_STREQ(back, "a new memo");
    EXPECT_EQ(_dbt_finish(dbt), 0);
    std::vector<uint8_t> f = read_file(file());
    EXPECT_EQ(f.size(), static_cast<size_t>(counter + 1) * kBlock);
    EXPECT_EQ(counter_of(f), static_cast<uint32_t>(counter + 1));
}

// A counter from a damaged block 0 must not send an append far past the end
// of the file: up to one block past it the memo goes to the counter's block
// (a file cut short, as dbase_83.dbt is), beyond that it is refused and
// nothing is written. Nor may it land on a memo past the counter, which
// records may name; zero blocks there (a killed append's) are taken.
TEST_F(DbtTest, AppendFarPastTheEndIsRefused) {
    struct Case {
        const char* what;
        uint32_t counter;
        size_t length;  // of the file: block 0 and what follows it
        int32_t result;
        bool memo_at_counter = false;  // a byte of text in the counter's block
    };
    const Case cases[] = {
        {"the counter as written", 3, 3 * kBlock, 3},
        {"the last block cut short", 3, 3 * kBlock - 100, 3},
        {"one block past the end", 4, 3 * kBlock, 4},
        {"one block and a byte past the end", 4, 3 * kBlock - 1, -29},
        {"two blocks past the end", 5, 3 * kBlock, -29},
        {"a memo past the counter", 3, 4 * kBlock, -29, true},
        {"zero blocks past the counter", 3, 5 * kBlock + 1, 3},
        {"a counter of a billion", 1000000000, 3 * kBlock, -29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = block0(c.counter);
        image.resize(c.length, 0);
        image[kBlock] = 'm';
        image[kBlock + 1] = 0x1A;
        if (c.memo_at_counter) image[3 * kBlock] = 'n';
        write_file(file(), image);
        DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        EXPECT_EQ(_dbt_append(dbt, "new"), c.result);
        if (c.result > 0) {
            char back[4097];
            EXPECT_EQ(_dbt_get(dbt, c.result, back), 0);
            EXPECT_STREQ(back, "new");
            EXPECT_EQ(dbt->number_of_block, static_cast<int32_t>(c.counter) + 1);
        } else {
            EXPECT_EQ(dbt->number_of_block, static_cast<int32_t>(c.counter));
        }
        EXPECT_EQ(_dbt_finish(dbt), 0);
        if (c.result < 0) {
            EXPECT_EQ(read_file(file()), image) << "nothing written, block 0 at close included";
        }
    }
    // The counter is checked until this open has written a memo; from then
    // on it is the open's own.
    write_file(file(), block0(1));
    DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbt, nullptr);
    {
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(Call::size), 1});
        EXPECT_EQ(_dbt_append(dbt, "x"), -24);
        EXPECT_EQ(FaultHost::calls(Call::write), 0);
        EXPECT_EQ(dbt->number_of_block, 1);
        EXPECT_EQ(_dbt_append(dbt, "x"), 1);
        EXPECT_EQ(_dbt_append(dbt, "y"), 2);
        EXPECT_EQ(FaultHost::calls(Call::size), 2);
    }
    _dbt_finish(dbt);
}

// A memo write that fails part-way (a full disk) is undone: the file is cut
// back to its length and the counter on disk put back, so that neither
// blocks past the counter nor a counter past the file's end are left.
TEST_F(DbtTest, AFailedMemoWriteIsUndone) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    ASSERT_EQ(_dbt_append(dbt, "first"), 1);
    ASSERT_EQ(_dbt_finish(dbt), 0);
    const std::vector<uint8_t> before = read_file(file());
    std::string text = text_of(3000);
    // The writes of an append: the counter, the whole blocks, the last block.
    for (int64_t k : {2, 3}) {
        SCOPED_TRACE(k);
        dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        {
            FaultHost::Scope scope;
            FaultHost::plan({host::bit(Call::write), k, false, true});
            EXPECT_EQ(_dbt_append(dbt, text.c_str()), -24);
            EXPECT_EQ(read_file(file()), before);
        }
        EXPECT_EQ(dbt->number_of_block, 2);
        EXPECT_EQ(_dbt_append(dbt, "then"), 2);
        EXPECT_EQ(_dbt_finish(dbt), 0);
        write_file(file(), before);
    }
}

TEST_F(DbtTest, CountersThatNameNoBlock) {
    for (uint32_t counter : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(counter);
        write_file(file(), block0(counter));
        DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        EXPECT_EQ(_dbt_append(dbt, "x"), -3);
        char back[4097] = "same";
        EXPECT_EQ(_dbt_get(dbt, 1, back), -2);
        EXPECT_STREQ(back, "same");
        _dbt_finish(dbt);
    }
    write_file(file(), {});  // an empty file reads as counter 0
    DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbt, nullptr);
    EXPECT_EQ(dbt->number_of_block, 0);
    EXPECT_EQ(_dbt_append(dbt, "x"), -3);
    _dbt_finish(dbt);
}

TEST_F(DbtTest, MemoFileNameIgnoresTheTablesExtension) {
    DBT* dbt = _dbt_creat(path("data.DBF").c_str());
    ASSERT_NE(dbt, nullptr);
    _dbt_finish(dbt);
    EXPECT_TRUE(std::filesystem::exists(path("data.DBT")));
    EXPECT_FALSE(std::filesystem::exists(path("data.DBF")));
}

TEST_F(DbtTest, NullDescriptor) {
    char back[4097];
    EXPECT_EQ(_dbt_finish(nullptr), -25);
    EXPECT_EQ(_dbt_get(nullptr, 1, back), -25);
    EXPECT_EQ(_dbt_append(nullptr, "x"), -25);
}

TEST_F(DbtTest, OpenFailuresStoreTheirCode) {
    EXPECT_EQ(_dbt_ready(base().c_str(), DB_READ), nullptr);
    EXPECT_EQ(__db_error, -92);
    EXPECT_EQ(_dbt_ready(path("nodir/memo").c_str(), DB_READ), nullptr);
    EXPECT_EQ(__db_error, -20);
    EXPECT_EQ(_dbt_ready(path("memo.LONG").c_str(), DB_READ), nullptr);  // the stem drops .LONG
    EXPECT_EQ(__db_error, -92);

    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::alloc), 1});
    EXPECT_EQ(_dbt_creat(base().c_str()), nullptr);
    EXPECT_EQ(__db_error, -13);
    FaultHost::plan({host::bit(Call::write), 1});
    EXPECT_EQ(_dbt_creat(base().c_str()), nullptr);
    EXPECT_EQ(__db_error, -24);
    EXPECT_TRUE(std::filesystem::exists(file()));  // a failed creation leaves its file
    FaultHost::plan({host::bit(Call::seek), 1});
    EXPECT_EQ(_dbt_creat(base().c_str()), nullptr);
    EXPECT_EQ(__db_error, -28);
    FaultHost::plan({host::bit(Call::read), 1});
    EXPECT_EQ(_dbt_ready(base().c_str(), DB_READ), nullptr);
    EXPECT_EQ(__db_error, -24);
    FaultHost::plan({});
    DBT* dbt = _dbt_ready(base().c_str(), DB_READ);
    ASSERT_NE(dbt, nullptr);
    EXPECT_EQ(__db_error, 0);
    _dbt_finish(dbt);
    // Every descriptor was released and every handle closed.
    EXPECT_EQ(FaultHost::calls(Call::open) + FaultHost::calls(Call::creat), FaultHost::calls(Call::close));
}

// Failures of an append leave the counter as it was and record no location.
TEST_F(DbtTest, AppendFailures) {
    struct Case {
        Call kind;
        bool short_write;
        int32_t code;
    };
    const Case cases[] = {
        {Call::seek, false, -28},
        {Call::read, false, -24},   // unreadable, and the file is not at its end
        {Call::write, false, -24},
        {Call::write, true, -24},   // part of the block reached the disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DBT* dbt = _dbt_creat(base().c_str());
        ASSERT_NE(dbt, nullptr);
        ASSERT_EQ(_dbt_append(dbt, "first"), 1);
        // Opened again, the append reads the last block back.
        ASSERT_EQ(_dbt_finish(dbt), 0);
        dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        std::strcpy(__err_func, "MARK");
        {
            FaultHost::Scope scope;
            FaultHost::plan({host::bit(c.kind), 1, false, c.short_write});
            EXPECT_EQ(_dbt_append(dbt, "second"), c.code);
            EXPECT_TRUE(FaultHost::injected());
        }
        EXPECT_EQ(dbt->number_of_block, 2);
        EXPECT_STREQ(__err_func, "MARK");
        EXPECT_EQ(_dbt_append(dbt, "third"), 2);  // the next append takes the same place
        char back[4097];
        EXPECT_EQ(_dbt_get(dbt, 2, back), 0);
        EXPECT_STREQ(back, "third");
        _dbt_finish(dbt);
    }
}

// A last block that cannot be read while the file stands at its end is
// rebuilt from what the buffer holds: its text to the end mark, then zeros.
TEST_F(DbtTest, AppendRepairsAnUnreadableLastBlock) {
    for (bool with_mark : {true, false}) {
        SCOPED_TRACE(with_mark);
        write_file(file(), block0(2));  // claims block 1, which is missing
        DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbt, nullptr);
        std::memset(__db_buff, 'g', sizeof __db_buff);
        std::memcpy(__db_buff, with_mark ? "old\x1Agg" : "oldggg", 6);
        __db_buff[10] = 0;
        {
            FaultHost::Scope scope;
            FaultHost::plan({host::bit(Call::read), 1});
            EXPECT_EQ(_dbt_append(dbt, "new"), with_mark ? 2 : -29);
        }
        EXPECT_EQ(_dbt_finish(dbt), 0);
        if (!with_mark) continue;
        std::vector<uint8_t> f = read_file(file());
        ASSERT_EQ(f.size(), 3 * kBlock);
        std::vector<uint8_t> want(kBlock, 0);
        std::memcpy(want.data(), "old\x1A", 4);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + kBlock, f.begin() + 2 * kBlock), want);
        EXPECT_EQ(std::string(f.begin() + 2 * kBlock, f.begin() + 2 * kBlock + 4), "new\x1A");
        EXPECT_EQ(counter_of(f), 3u);
    }
}

TEST_F(DbtTest, FailedBlockReadMidMemo) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    std::string text = text_of(1500);
    ASSERT_EQ(_dbt_append(dbt, text.c_str()), 1);
    char back[4097];
    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::read), 2});
    EXPECT_EQ(_dbt_get(dbt, 1, back), -29);
    EXPECT_EQ(std::string(back), text.substr(0, 512));  // what came before stays
    FaultHost::plan({});
    _dbt_finish(dbt);
}

TEST_F(DbtTest, CloseReportsAFailedBlockZeroWrite) {
    DBT* dbt = _dbt_creat(base().c_str());
    ASSERT_NE(dbt, nullptr);
    ASSERT_EQ(_dbt_append(dbt, "x"), 1);
    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::write), 1});
    EXPECT_EQ(_dbt_finish(dbt), -24);
    EXPECT_EQ(FaultHost::calls(Call::close), 1);
}

}  // namespace
}  // namespace tabulo
