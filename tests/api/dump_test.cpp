// The cache dump: its size and layout for a fresh index and after a read,
// a second dump replacing the first, and the cases where nothing or only a
// part can be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"

namespace tabulo::test {
namespace {

constexpr size_t kDumpSize = 76544;

class apiDump : public TempDirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(tmp.dir().c_str()), 0);  // the dump goes to the current directory
        dBASE3* db = DBCREAT(path("t").c_str(), TextList{"NAME", "C10"}, TextList{"NAME", "NAME", "C10"});
        ASSERT_NE(db, nullptr);
        for (const char* n : {"BAKER", "ADAMS"}) {
            std::string rec = make_record(db, {{"NAME", n}});
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        DBCLOSE(db);
        db_ = DBSOPEN(path("t").c_str(), TextList::tags({"NAME"}), DB_READWRITE);
        ASSERT_NE(db_, nullptr);
    }
    void TearDown() override {
        DBCLOSE(db_);
        ASSERT_EQ(chdir(cwd), 0);
    }
    std::vector<uint8_t> dump() { return read_file(path("@cashe.dat")); }
    static int32_t slot_block(const std::vector<uint8_t>& d, int i) {
        size_t at = 512 + 768 * static_cast<size_t>(i - 1);
        return static_cast<int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24);
    }
    static bool zero(const std::vector<uint8_t>& d, size_t from, size_t to) {
        return std::all_of(d.begin() + from, d.begin() + to, [](uint8_t b) { return b == 0; });
    }

    char cwd[4096];
    dBASE3* db_ = nullptr;
};

TEST_F(apiDump, AFreshIndexDumpsItsHeaderAndNothingElse) {
    ASSERT_EQ(_DUMPCASHE(db_->ip[0].ndx), 0);
    auto d = dump();
    ASSERT_EQ(d.size(), kDumpSize);
    auto file = read_file(path("NAME.NDX"));
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + 124, file.begin())) << "the header as stored";
    EXPECT_TRUE(zero(d, 124, d.size()));
}

TEST_F(apiDump, AReadBlockAppearsInTheFirstSlot) {
    std::string rec = blank_record(db_);
    ASSERT_EQ(_DUMPCASHE(db_->ip[0].ndx), 0);
    ASSERT_EQ(DBREADFIRST(db_, "NAME", rec.data()), 0);
    ASSERT_EQ(_DUMPCASHE(db_->ip[0].ndx), 0);  // replaces the first dump
    auto d = dump();
    ASSERT_EQ(d.size(), kDumpSize);
    auto file = read_file(path("NAME.NDX"));
    EXPECT_EQ(slot_block(d, 1), 1);
    EXPECT_TRUE(zero(d, 516, 768));
    EXPECT_TRUE(std::equal(d.begin() + 768, d.begin() + 1280, file.begin() + 512)) << "block 1's image";
    for (int i = 2; i <= 99; ++i) EXPECT_EQ(slot_block(d, i), 0) << i;
    EXPECT_TRUE(zero(d, 1280, d.size()));
}

TEST_F(apiDump, NowhereToWriteIsNotAFailure) {
#ifdef _WIN32
    // Windows keeps the current directory: a directory of the dump's name
    // stands in the way instead.
    std::filesystem::create_directory("@cashe.dat");
#else
    // The current directory is gone: the file cannot be made.
    std::filesystem::create_directory(path("gone"));
    ASSERT_EQ(chdir(path("gone").c_str()), 0);
    std::filesystem::remove(path("gone"));
#endif
    EXPECT_EQ(_DUMPCASHE(db_->ip[0].ndx), 0);
}

TEST_F(apiDump, AShortWriteIsReported) {
    for (int64_t n : {1, 2, 3, 150}) {
        std::strcpy(__err_func, "");
        int16_t before = __db_error;
        host::FaultHost::Scope faults;
        host::FaultHost::plan(host::FaultPlan{host::bit(host::Call::stream_write), n});
        EXPECT_EQ(_DUMPCASHE(db_->ip[0].ndx), DB_ERR_IO) << n;
        EXPECT_NE(std::string(__err_func).find("DUMPCASH"), std::string::npos) << n;
        EXPECT_EQ(__db_error, before);
        // The items before the failing one are in the file.
        size_t written = n == 1 ? 0 : 512 + 768 * static_cast<size_t>((n - 2) / 2) + ((n % 2) ? 256 : 0);
        EXPECT_EQ(dump().size(), written) << n;
    }
}

}  // namespace
}  // namespace tabulo::test
