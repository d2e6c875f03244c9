// The table's mark, header byte 30: written before the first record write of
// a session, cleared by the clean close, left behind by a writer that was
// killed, never written through a read-only open, and another program's
// value of the byte kept through changes and closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/fault_host.h"
#include "support/tempdir.h"
#include "table/dbf.h"
#include "table_files.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;
using test::read_file;
using test::write_file;

constexpr size_t kMark = 30;

// A table of one C4 field holding the records "one" and "two", closed.
class DbfMarkTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::FieldList list{"NAME", "C4"};
        DBF* dbf = _dbf_creat(base().c_str(), list.get());
        ASSERT_NE(dbf, nullptr);
        for (const char* text : {" one ", " two "}) {
            std::string rec = text;
            ASSERT_EQ(_dbf_append(dbf, rec.data()), 0);
        }
        ASSERT_EQ(_dbf_finish(dbf), 0);
    }
    std::string base() const { return path("data"); }
    std::string file() const { return path("data.DBF"); }
    uint8_t mark_on_disk() const { return read_file(file())[kMark]; }
};

// The first change of a session, whichever it is, marks the table with one
// header write that changes nothing else; later changes write no header;
// the close clears the mark.
TEST_F(DbfMarkTest, SetByTheFirstChangeClearedByTheClose) {
    struct Change {
        const char* what;
        int16_t (*run)(DBF* dbf);
    };
    const Change changes[] = {
        {"append", [](DBF* d) { char r[6] = " new "; return _dbf_append(d, r); }},
        {"rewrite", [](DBF* d) { return _dbf_modify(d, 1, " ONE "); }},
        {"deletion", [](DBF* d) { char r[6] = " two "; return _dbf_remove(d, 2, r); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> before = read_file(file());
        ASSERT_EQ(before[kMark], 0x00);
        DBF* dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        EXPECT_FALSE(dbf_left_open(dbf));
        {
            FaultHost::Scope counting;
            ASSERT_EQ(c.run(dbf), 0);
            EXPECT_EQ(FaultHost::calls(Call::write), 2) << "the header, then the record";
        }
        EXPECT_TRUE(dbf_left_open(dbf));
        std::vector<uint8_t> marked = read_file(file());
        EXPECT_EQ(marked[kMark], 0x01);
        marked[kMark] = 0x00;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 32, marked.begin())) << "count and date as they were";
        {
            FaultHost::Scope counting;
            ASSERT_EQ(_dbf_modify(dbf, 1, " one "), 0);
            EXPECT_EQ(FaultHost::calls(Call::write), 1) << "the record alone";
        }
        ASSERT_EQ(_dbf_finish(dbf), 0);
        EXPECT_EQ(mark_on_disk(), 0x00);
    }
}

TEST_F(DbfMarkTest, ANewTableIsMarkedFromItsFirstAppend) {
    test::FieldList list{"NAME", "C4"};
    DBF* dbf = _dbf_creat(path("fresh").c_str(), list.get());
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(read_file(path("fresh.DBF"))[kMark], 0x00);
    char rec[6] = " abc ";
    ASSERT_EQ(_dbf_append(dbf, rec), 0);
    EXPECT_EQ(read_file(path("fresh.DBF"))[kMark], 0x01);
    ASSERT_EQ(_dbf_finish(dbf), 0);
    std::vector<uint8_t> f = read_file(path("fresh.DBF"));
    EXPECT_EQ(f[kMark], 0x00);
    EXPECT_EQ(test::u32_at(f, 4), 1u);
}

// A read-only open writes no mark, also when a write is attempted (the host
// refuses it); a mark found on opening is reported and left alone.
TEST_F(DbfMarkTest, ReadOnlyOpensNeverWriteIt) {
    std::vector<uint8_t> marked = read_file(file());
    for (uint8_t found : {uint8_t{0x00}, uint8_t{0x01}}) {
        for (int16_t mode : {int16_t{DB_READ}, int16_t{DB_READ | DB_DENY_NONE}}) {
            SCOPED_TRACE(testing::Message() << "mark " << int{found} << ", mode " << mode);
            marked[kMark] = found;
            write_file(file(), marked);
            DBF* dbf = _dbf_ready(base().c_str(), mode);
            ASSERT_NE(dbf, nullptr);
            EXPECT_EQ(dbf_left_open(dbf), found == 0x01);
            char rec[6] = " new ";
            {
                FaultHost::Scope counting;
                EXPECT_EQ(_dbf_append(dbf, rec), -24);
                EXPECT_STREQ(__err_func, "FWRITE");
                EXPECT_EQ(_dbf_modify(dbf, 1, " one "), -24);
                EXPECT_STREQ(__err_func, "FWRITE");
                EXPECT_EQ(FaultHost::calls(Call::write), 2) << "the records' attempts alone";
            }
            EXPECT_EQ(_dbf_finish(dbf), 0);
            EXPECT_EQ(read_file(file()), marked);
        }
    }
}

// Byte 30 holding a value of another program is no mark: kept while the
// table changes and when it closes.
TEST_F(DbfMarkTest, AnotherProgramsValueIsKept) {
    std::vector<uint8_t> image = read_file(file());
    for (uint8_t value : {uint8_t{0x07}, uint8_t{0x02}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int{value});
        image[kMark] = value;
        write_file(file(), image);
        DBF* dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        EXPECT_FALSE(dbf_left_open(dbf));
        char rec[6] = " new ";
        {
            FaultHost::Scope counting;
            ASSERT_EQ(_dbf_append(dbf, rec), 0);
            EXPECT_EQ(FaultHost::calls(Call::write), 1) << "no header written";
        }
        EXPECT_EQ(mark_on_disk(), value);
        ASSERT_EQ(_dbf_finish(dbf), 0);
        std::vector<uint8_t> f = read_file(file());
        EXPECT_EQ(f[kMark], value);
        EXPECT_EQ(test::u32_at(f, 4), 3u);
    }
    EXPECT_FALSE(dbf_left_open(nullptr));
}

// A mark found on opening stays until a session that changes the table
// closes cleanly: an open that changes nothing leaves it, and it is not
// written again.
TEST_F(DbfMarkTest, AFoundMarkGoesWithTheNextCleanChange) {
    std::vector<uint8_t> image = read_file(file());
    image[kMark] = 0x01;
    write_file(file(), image);
    DBF* dbf = _dbf_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    EXPECT_TRUE(dbf_left_open(dbf));
    ASSERT_EQ(_dbf_finish(dbf), 0);
    EXPECT_EQ(read_file(file()), image) << "closed without a change: nothing written";

    dbf = _dbf_ready(base().c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    {
        FaultHost::Scope counting;
        ASSERT_EQ(_dbf_modify(dbf, 1, " ONE "), 0);
        EXPECT_EQ(FaultHost::calls(Call::write), 1) << "the mark is on disk already";
    }
    ASSERT_EQ(_dbf_finish(dbf), 0);
    EXPECT_EQ(mark_on_disk(), 0x00);
}

#ifndef _WIN32
// A writer killed after appending leaves the mark, the count of its open and
// the appended records beyond it.
TEST_F(DbfMarkTest, AKilledWriterLeavesTheMark) {
    pid_t pid = fork();
    if (pid == 0) {
        DBF* dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        char rec[6] = " new ";
        for (int i = 0; dbf && i < 3; ++i) _dbf_append(dbf, rec);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::vector<uint8_t> f = read_file(file());
    EXPECT_EQ(test::u32_at(f, 4), 2u);
    EXPECT_EQ(f.size(), 65u + 5 * 5) << "the appended records are in the file";
    DBF* dbf = _dbf_ready(base().c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    EXPECT_TRUE(dbf_left_open(dbf));
    EXPECT_EQ(_dbf_finish(dbf), 0);
}
#endif

}  // namespace
}  // namespace tabulo
