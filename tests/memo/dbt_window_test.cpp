// The memo window of memo files opened denying others write access: memos
// read one after another take few transfers, other open modes read each
// memo from the file, and every answer (length, text, code) is the one a
// shared open gives, in and out of sequence, across the window's edge, for
// a last memo the file cuts short, after writes through the same
// descriptor, and when a read fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fault_host.h"
#include "memo/dbt.h"
#include "memo/dbt_whole.h"
#include "support/tempdir.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;

struct Answer {
    int32_t code;
    std::string text;
    bool operator==(const Answer&) const = default;
};

// The text of memo i of the fixture but the last.
std::string memo_text(int i) {
    if (i == 1000) return std::string(300 << 10, 'L');
    return "memo " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 3) * 500, 'x');
}

Answer read_whole(DBT* dbt, int32_t block) {
    std::vector<char> buf(1 << 20);
    int32_t n = _dbt_get_whole(dbt, block, buf.data(), static_cast<int32_t>(buf.size()));
    return {n, n >= 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string()};
}

class DbtWindow : public test::TempDirTest {
protected:
    // 2000 memos of 1 to 3 blocks, one of 300 KiB (wider than a window) in
    // the middle, and a last one whose end mark the file lost.
    void SetUp() override {
        DBT* dbt = _dbt_creat(base().c_str());
        ASSERT_NE(dbt, nullptr);
        for (int i = 0; i < 2000; ++i) {
            int32_t at = _dbt_append(dbt, memo_text(i).c_str());
            ASSERT_GT(at, 0);
            blocks_.push_back(at);
        }
        int32_t last = _dbt_append(dbt, std::string(700, 'z').c_str());
        ASSERT_GT(last, 0);
        blocks_.push_back(last);
        ASSERT_EQ(_dbt_finish(dbt), 0);
        test::write_file(path("memo.DBT"), [&] {
            std::vector<uint8_t> bytes = test::read_file(path("memo.DBT"));
            bytes.resize(static_cast<size_t>(last) * 512 + 700);  // the end mark and the zero fill lost
            return bytes;
        }());
    }
    std::string base() const { return path("memo"); }

    // The answers for the memos at blocks, in that order, through a fresh
    // open in mode; *reads counts the host reads they took.
    std::vector<Answer> answers(int16_t mode, const std::vector<int32_t>& blocks, int64_t* reads = nullptr) {
        DBT* dbt = _dbt_ready(base().c_str(), mode);
        EXPECT_NE(dbt, nullptr);
        std::vector<Answer> out;
        if (!dbt) return out;
        FaultHost::Scope scope;
        for (int32_t b : blocks) out.push_back(read_whole(dbt, b));
        if (reads) *reads = FaultHost::calls(Call::read);
        _dbt_finish(dbt);
        return out;
    }

    std::vector<int32_t> blocks_;
};

TEST_F(DbtWindow, MemosInSequenceTakeFewReadsAndReadAsShared) {
    std::vector<Answer> shared = answers(DB_READ, blocks_);
    ASSERT_EQ(shared.size(), blocks_.size());
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(shared[i].text, memo_text(i)) << i;
    EXPECT_EQ(shared.back().text, std::string(700, 'z'));  // runs into the end of the file
    const struct {
        int16_t mode;
        bool windows;
    } cases[] = {{DB_READ, false}, {DB_READWRITE | DB_DENY_NONE, false}, {DB_READ | DB_DENY_WRITE, true},
                 {DB_READWRITE | DB_DENY_ALL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        int64_t reads = 0;
        EXPECT_EQ(answers(c.mode, blocks_, &reads), shared);
        // About 3 MiB of memo blocks: a dozen windows, against a read or more a memo.
        if (c.windows)
            EXPECT_LT(reads, 40);
        else
            EXPECT_GE(reads, static_cast<int64_t>(blocks_.size()));
    }
}

TEST_F(DbtWindow, MemosOutOfSequenceReadAsShared) {
    std::vector<int32_t> order(blocks_.rbegin(), blocks_.rend());
    for (size_t i = 0; i < blocks_.size(); i += 7) order.push_back(blocks_[(i * 389) % blocks_.size()]);
    order.push_back(blocks_.back() + 5);  // past the counter
    order.push_back(blocks_[3] + 1);      // inside a memo
    EXPECT_EQ(answers(DB_READ | DB_DENY_WRITE, order), answers(DB_READ, order));
}

TEST_F(DbtWindow, WritesThroughTheDescriptorAreReadBack) {
    DBT* dbt = _dbt_ready(base().c_str(), DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(dbt, nullptr);
    // The memos up to the end of the file in sequence: the window holds the
    // last ones, and the append writes past them.
    for (int i = 1990; i < 2000; ++i) EXPECT_EQ(read_whole(dbt, blocks_[i]).text, memo_text(i));
    EXPECT_EQ(read_whole(dbt, blocks_.back()).text, std::string(700, 'z'));
    int32_t added = _dbt_append(dbt, "after the window");
    ASSERT_GT(added, 0);
    std::vector<int32_t> again = {blocks_.back(), added, blocks_[0]};
    std::vector<Answer> seen;
    for (int32_t b : again) seen.push_back(read_whole(dbt, b));
    ASSERT_EQ(_dbt_finish(dbt), 0);
    EXPECT_EQ(seen[1], (Answer{16, "after the window"}));
    EXPECT_EQ(seen, answers(DB_READ, again));
}

TEST_F(DbtWindow, AFailedWindowReadFailsAsAFailedBlockRead) {
    DBT* dbt = _dbt_ready(base().c_str(), DB_READ | DB_DENY_WRITE);
    ASSERT_NE(dbt, nullptr);
    EXPECT_EQ(read_whole(dbt, blocks_[0]).text, memo_text(0));
    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::read), 1});
    EXPECT_EQ(read_whole(dbt, blocks_[1]).code, DB_ERR_DEFINITION);  // the window's fill fails
    FaultHost::plan({});
    EXPECT_EQ(read_whole(dbt, blocks_[1]).text, memo_text(1));
    _dbt_finish(dbt);
}

}  // namespace
}  // namespace tabulo
