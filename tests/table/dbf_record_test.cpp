// Whole records by number: bounds, the deletion flag through append, remove
// and modify, files cut short, positions past 64 KB, transfers per call, and
// injected failures leaving the record count as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "table/dbf.h"
#include "support/tempdir.h"
#include "table_files.h"

namespace tabulo {
namespace {

using host::Call;
using host::FaultHost;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// A table of one C4 field: records of 5 bytes from offset 65.
class DbfRecordTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::FieldList list{"NAME", "C4"};
        dbf = _dbf_creat(base().c_str(), list.get());
        ASSERT_NE(dbf, nullptr);
    }
    void TearDown() override {
        if (dbf) {
            EXPECT_EQ(_dbf_finish(dbf), 0);
        }
    }
    std::string base() const { return path("data"); }
    void reopen(int16_t mode) {
        ASSERT_EQ(_dbf_finish(dbf), 0);
        dbf = _dbf_ready(base().c_str(), mode);
        ASSERT_NE(dbf, nullptr);
    }
    void append(const char* text) {
        char rec[6];
        std::snprintf(rec, sizeof rec, " %-4s", text);
        ASSERT_EQ(_dbf_append(dbf, rec), 0);
    }
    DBF* dbf = nullptr;
};

TEST_F(DbfRecordTest, NumbersAndBounds) {
    char rec[5];
    EXPECT_EQ(_dbf_get(dbf, 1, rec), -2);  // an empty table
    EXPECT_STREQ(__err_func, "FSEEK");
    append("one");
    append("two");
    append("thre");
    struct Case {
        int32_t rec_no;
        int16_t code;
        const char* bytes;
    } cases[] = {{0, -3, nullptr}, {-1, -3, nullptr}, {INT32_MIN, -3, nullptr}, {1, 0, " one"},
                 {3, 0, " thre"}, {4, -2, nullptr}, {INT32_MAX, -2, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec_no);
        char got[6] = "xxxxx";
        EXPECT_EQ(_dbf_get(dbf, c.rec_no, got), c.code);
        if (c.bytes) {
            EXPECT_EQ(std::string(got, 5), std::string(c.bytes) + std::string(5 - std::strlen(c.bytes), ' '));
        } else {
            EXPECT_STREQ(got, "xxxxx");
        }
    }
    EXPECT_EQ(_dbf_modify(dbf, 0, " zero"), -3);
    EXPECT_EQ(_dbf_modify(dbf, 4, " four"), -2);
    EXPECT_EQ(_dbf_reclen(dbf), 5);
}

// The first record goes over the 0x00 after the terminator; every appended
// record is live whatever its buffer said; the file grows by one record.
TEST_F(DbfRecordTest, AppendWritesAfterTheLastRecord) {
    char rec[6] = "*abcd";
    ASSERT_EQ(_dbf_append(dbf, rec), 0);
    EXPECT_EQ(rec[0], ' ');  // the caller sees the flag set
    EXPECT_EQ(dbf->h.number_of_record, 1);
    std::memcpy(rec, "Xefgh", 5);
    ASSERT_EQ(_dbf_append(dbf, rec), 0);
    EXPECT_EQ(dbf->h.number_of_record, 2);
    std::vector<uint8_t> f = read_file(path("data.DBF"));
    ASSERT_EQ(f.size(), 65u + 10);
    EXPECT_EQ(f[64], 0x0D);
    EXPECT_EQ(std::string(f.begin() + 65, f.end()), " abcd efgh");
    EXPECT_EQ(test::u32_at(f, 4), 0u);  // the count reaches the disk at close
    reopen(DB_READWRITE);
    EXPECT_EQ(dbf->h.number_of_record, 2);
}

TEST_F(DbfRecordTest, RemoveAndModifyTheDeletionFlag) {
    append("one");
    append("two");
    char rec[5];
    ASSERT_EQ(_dbf_get(dbf, 2, rec), 0);
    EXPECT_EQ(_dbf_remove(dbf, 2, rec), 0);
    EXPECT_EQ(rec[0], '*');
    {
        FaultHost::Scope scope;
        EXPECT_EQ(_dbf_remove(dbf, 2, rec), -4);  // already marked: nothing written
        EXPECT_STREQ(__err_func, "FREMOVE");
        EXPECT_EQ(FaultHost::calls(Call::write), 0);
    }
    char got[5] = {};
    EXPECT_EQ(_dbf_get(dbf, 2, got), -4);
    EXPECT_STREQ(__err_func, "FGET");
    EXPECT_EQ(std::string(got, 5), "*two ");
    EXPECT_EQ(dbf->h.number_of_record, 2);  // still counted, still reachable

    got[0] = ' ';
    EXPECT_EQ(_dbf_modify(dbf, 2, got), 0);  // a blank flag revives it
    EXPECT_EQ(_dbf_get(dbf, 2, got), 0);
    EXPECT_EQ(std::string(got, 5), " two ");
    EXPECT_EQ(_dbf_get(dbf, 1, got), 0);
}

// Opened read only: removal is refused by the engine, an append or a
// rewrite by the host.
TEST_F(DbfRecordTest, ReadOnlyTable) {
    append("one");
    reopen(DB_READ);
    char rec[5];
    ASSERT_EQ(_dbf_get(dbf, 1, rec), 0);
    EXPECT_EQ(_dbf_remove(dbf, 1, rec), -26);
    EXPECT_EQ(rec[0], ' ');
    EXPECT_EQ(_dbf_append(dbf, rec), -24);
    EXPECT_STREQ(__err_func, "FWRITE");
    EXPECT_EQ(dbf->h.number_of_record, 1);
    EXPECT_EQ(_dbf_modify(dbf, 1, rec), -24);
    EXPECT_EQ(dbf->update, 0);
}

TEST_F(DbfRecordTest, FileCutShortInsideARecord) {
    for (const char* t : {"a", "b", "c"}) append(t);
    ASSERT_EQ(_dbf_finish(dbf), 0);
    fs::resize_file(path("data.DBF"), 65 + 2 * 5 + 3);
    dbf = _dbf_ready(base().c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    char rec[5];
    EXPECT_EQ(_dbf_get(dbf, 2, rec), 0);
    EXPECT_EQ(_dbf_get(dbf, 3, rec), -2);
    EXPECT_STREQ(__err_func, "FREAD");
}

// Record numbers above 32767, positions past 64 KB: the 40,000th record of
// a table with a hole where the others would be.
TEST_F(DbfRecordTest, LargeRecordNumbers) {
    test::FieldList list{"TEXT", "C100"};
    ASSERT_EQ(_dbf_finish(dbf), 0);
    dbf = _dbf_creat(base().c_str(), list.get());
    ASSERT_NE(dbf, nullptr);
    dbf->h.number_of_record = 39999;  // records 1-39999 are never written
    std::string rec = " " + std::string(99, 'r') + "!";
    ASSERT_EQ(_dbf_append(dbf, rec.data()), 0);
    EXPECT_EQ(dbf->h.number_of_record, 40000);
    std::string got(101, '\0');
    EXPECT_EQ(_dbf_get(dbf, 40000, got.data()), 0);
    EXPECT_EQ(got, rec);

    std::ifstream in(path("data.DBF"), std::ios::binary);
    in.seekg(65 + 101LL * 39999);
    std::string on_disk(101, '\0');
    in.read(on_disk.data(), 101);
    EXPECT_EQ(on_disk, rec);
    EXPECT_EQ(fs::file_size(path("data.DBF")), 65u + 101u * 40000u);
}

// One seek and one transfer per call, no allocation.
TEST_F(DbfRecordTest, TransfersPerCall) {
    append("one");
    char rec[5];
    FaultHost::Scope scope;
    ASSERT_EQ(_dbf_get(dbf, 1, rec), 0);
    ASSERT_EQ(_dbf_append(dbf, rec), 0);
    ASSERT_EQ(_dbf_modify(dbf, 2, rec), 0);
    EXPECT_EQ(FaultHost::calls(Call::seek), 3);
    EXPECT_EQ(FaultHost::calls(Call::read) + FaultHost::calls(Call::write), 3);
    EXPECT_EQ(FaultHost::calls(Call::alloc), 0);
}

TEST_F(DbfRecordTest, InjectedFailures) {
    append("one");
    struct Case {
        const char* what;
        Call kind;
        bool short_write;
        int16_t code;
        const char* module;
    };
    const Case cases[] = {
        {"seek", Call::seek, false, -28, "FSEEK"},
        {"write", Call::write, false, -24, "FWRITE"},
        {"short write", Call::write, true, -24, "FWRITE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char rec[6] = " new ";
        dbf->update = 0;
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(c.kind), 1, false, c.short_write});
        EXPECT_EQ(_dbf_append(dbf, rec), c.code);
        EXPECT_STREQ(__err_func, c.module);
        EXPECT_EQ(dbf->h.number_of_record, 1);
        EXPECT_EQ(dbf->update, 0);
    }
    char rec[5];
    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::read), 1});
    EXPECT_EQ(_dbf_get(dbf, 1, rec), -24);
    EXPECT_STREQ(__err_func, "FREAD");
}

TEST_F(DbfRecordTest, NullTable) {
    char rec[5] = " abc";
    struct Case {
        int16_t result;
        const char* module;
    };
    const Case cases[] = {
        {_dbf_get(nullptr, 1, rec), "FGET"},        {_dbf_append(nullptr, rec), "FAPND"},
        {_dbf_modify(nullptr, 1, rec), "FMODIFY"},  {_dbf_remove(nullptr, 1, rec), "FREMOVE"},
        {_dbf_seek(nullptr, 1), "FSEEK"},           {_dbf_read(nullptr, rec), "FREAD"},
        {_dbf_write(nullptr, rec), "FWRITE"},       {_dbf_reclen(nullptr), "FRECLEN"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, -25) << c.module;
    EXPECT_STREQ(__err_func, "FRECLEN");
    EXPECT_STREQ(rec, " abc");
}

// Files from elsewhere: records start at header_length whatever it is; a
// record_length that leaves no room for the flag is refused, not read.
TEST(DbfForeignRecords, LayoutFromTheHeaderAlone) {
    test::TempDir tmp;
    std::string name = tmp.path("odd");
    write_file(name + ".DBF", test::dbf_image(0x03, 2, 100, 6, {{"A", 'C', 3}, {"B", 'C', 2}}, " abcde*fghij"));
    DBF* dbf = _dbf_ready(name.c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    char rec[6];
    EXPECT_EQ(_dbf_get(dbf, 1, rec), 0);
    EXPECT_EQ(std::string(rec, 6), " abcde");
    EXPECT_EQ(_dbf_get(dbf, 2, rec), -4);
    EXPECT_EQ(std::string(rec, 6), "*fghij");
    EXPECT_EQ(_dbf_finish(dbf), 0);

    for (uint16_t bad : {uint16_t{0}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(bad);
        write_file(name + ".DBF", test::dbf_image(0x03, 1, 65, bad, {{"A", 'C', 3}}, " abc"));
        dbf = _dbf_ready(name.c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        char one[1] = {' '};
        EXPECT_EQ(_dbf_get(dbf, 1, one), -29);
        EXPECT_EQ(_dbf_append(dbf, one), -29);
        EXPECT_EQ(_dbf_remove(dbf, 1, one), -29);
        EXPECT_EQ(dbf->h.number_of_record, 1);
        EXPECT_EQ(_dbf_finish(dbf), 0);
    }
}

}  // namespace
}  // namespace tabulo
