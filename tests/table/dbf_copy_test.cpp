// Tables written anew from open ones: the header bytes kept as another
// program wrote them but for the count and the mark, the field list cut
// and terminated with the records moved after it, records past the count
// carried uncounted, a memo file made beside, and plans the file cannot
// give refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/fault_host.h"
#include "real_files.h"
#include "table/dbf.h"
#include "table/dbf_copy.h"
#include "table_files.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

class DbfCopyTest : public TempDirTest {
protected:
    DBF* open(const std::string& name) {
        DBF* dbf = _dbf_ready(path(name).c_str(), DB_READ);
        EXPECT_NE(dbf, nullptr) << name;
        return dbf;
    }
};

std::string records(int n, int width) {
    std::string r;
    for (int i = 0; i < n; ++i) r += (i % 3 == 2 ? "*" : " ") + std::string(static_cast<size_t>(width), static_cast<char>('a' + i));
    return r;
}

// Header bytes other programs use (the language byte 29, descriptor bytes)
// stay; the count is the plan's and the mark is cleared.
TEST_F(DbfCopyTest, TheHeaderStaysAsReadButForCountAndMark) {
    std::vector<uint8_t> image = dbf_image(0x03, 5, 97, 6, {{"A", 'C', 3}, {"B", 'C', 2}}, records(5, 5));
    image[29] = 0xC9;  // a code page
    image[30] = 0x01;  // left open
    image[32 + 20] = 0x7E;  // a descriptor byte this library ignores
    write_file(path("old.dbf"), image);
    DBF* model = open("old.dbf");
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), DbfCopyPlan{3, -1, 5}), 0);
    _dbf_finish(model);
    std::vector<uint8_t> copy = read_file(path("new.dbf"));
    ASSERT_EQ(copy.size(), image.size());
    std::vector<uint8_t> expected = image;
    expected[4] = 3;
    expected[30] = 0x00;
    EXPECT_EQ(copy, expected);
    EXPECT_FALSE(std::filesystem::exists(path("new.DBT")));
}

// A header length that makes room for more fields than the list holds: the
// list is cut to its fields and terminated, and the records follow it.
TEST_F(DbfCopyTest, ACutFieldListMovesTheRecordsUpToIt) {
    std::string recs = records(4, 5);
    write_file(path("old.dbf"), dbf_image(0x03, 4, 161, 6, {{"A", 'C', 3}, {"B", 'C', 2}}, recs));
    DBF* model = open("old.dbf");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->number_of_field, 4);  // two of them from the bytes after the terminator
    ASSERT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), DbfCopyPlan{4, 2, 4}), 0);
    _dbf_finish(model);
    DBF* copy = open("new.dbf");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->h.header_length, 97);
    EXPECT_EQ(copy->number_of_field, 2);
    std::vector<uint8_t> bytes = read_file(path("new.dbf"));
    EXPECT_EQ(bytes[96], 0x0D);
    EXPECT_EQ(std::string(bytes.begin() + 97, bytes.end()), recs);
    char rec[6];
    EXPECT_EQ(_dbf_get(copy, 3, rec), DB_ERR_DELETED);
    EXPECT_EQ(std::string(rec, 6), recs.substr(12, 6));
    _dbf_finish(copy);
}

// A header length too short for the field list: the list is written whole,
// with the header length it needs, and the records are taken from where
// they begin.
TEST_F(DbfCopyTest, AHeaderLengthTooShortIsSetToTheList) {
    std::string recs = records(3, 5);
    std::vector<uint8_t> image = dbf_image(0x03, 3, 97, 6, {{"A", 'C', 3}, {"B", 'C', 2}}, recs);
    image[8] = 65;
    write_file(path("old.dbf"), image);
    DBF* model = open("old.dbf");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->number_of_field, 1);
    DbfCopyPlan plan{3, 2, 3};
    plan.records_at = 97;
    ASSERT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), plan), 0);
    _dbf_finish(model);
    image[8] = 97;
    EXPECT_EQ(read_file(path("new.dbf")), image);
}

// Records past the count are carried as stored, not counted; a table with a
// memo file gets an empty one; an empty plan ends the table as a new one.
TEST_F(DbfCopyTest, RecordsPastTheCountAndTheMemoFile) {
    write_file(path("old.dbf"), dbf_image(0x83, 2, 97, 12, {{"A", 'C', 1}, {"M", 'M', 10}}, records(3, 11)));
    write_file(path("old.DBT"), std::vector<uint8_t>(512, 0));
    DBF* model = open("old.dbf");
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), DbfCopyPlan{2, -1, 3}), 0);
    ASSERT_EQ(dbf_write_copy(model, path("empty.dbf").c_str(), DbfCopyPlan{0, -1, 0}), 0);
    _dbf_finish(model);
    EXPECT_EQ(read_file(path("new.dbf")).size(), 97u + 36u);
    std::vector<uint8_t> memo = read_file(path("new.DBT"));
    ASSERT_EQ(memo.size(), 512u);
    EXPECT_EQ(memo[0], 1);
    std::vector<uint8_t> empty = read_file(path("empty.dbf"));
    ASSERT_EQ(empty.size(), 98u);
    EXPECT_EQ(empty[97], 0x00);
}

TEST_F(DbfCopyTest, APlanTheFileCannotGiveIsRefused) {
    write_file(path("old.dbf"), dbf_image(0x03, 2, 65, 4, {{"A", 'C', 3}}, records(2, 3)));
    DBF* model = open("old.dbf");
    ASSERT_NE(model, nullptr);
    const struct {
        const char* what;
        DbfCopyPlan plan;
        int16_t rc;
    } cases[] = {
        {"more records than the file holds", {2, -1, 3}, DB_ERR_VALUE},
        {"more descriptors than the file holds", {2, 3, 2}, DB_ERR_VALUE},
        {"records past the end of the file", {2, -1, 2, 70}, DB_ERR_VALUE},
        {"a negative count", {-1, -1, 0}, DB_ERR_VALUE},
    };
    for (const auto& c : cases) EXPECT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), c.plan), c.rc) << c.what;
    {
        host::FaultHost::Scope faults;
        host::FaultHost::plan(host::FaultPlan{host::bit(host::Call::write), 2});
        EXPECT_EQ(dbf_write_copy(model, path("new.dbf").c_str(), DbfCopyPlan{2, -1, 2}), DB_ERR_IO);
    }
    _dbf_finish(model);
}

// The real dBASE III file with memos: every byte of header and records kept.
TEST_F(DbfCopyTest, ARealTableCopiesByteForByte) {
    REQUIRE_REAL_FILES();
    std::filesystem::copy_file(std::string(fixtures_real()) + "/dbase_83.dbf", path("real.dbf"));
    std::filesystem::copy_file(std::string(fixtures_real()) + "/dbase_83.dbt", path("real.dbt"));
    DBF* model = open("real.dbf");
    ASSERT_NE(model, nullptr);
    int32_t n = model->h.number_of_record;
    ASSERT_EQ(dbf_write_copy(model, path("copy.dbf").c_str(), DbfCopyPlan{n, -1, n}), 0);
    _dbf_finish(model);
    std::vector<uint8_t> old = read_file(path("real.dbf")), copy = read_file(path("copy.dbf"));
    size_t end = 0;
    {
        DBF* d = open("copy.dbf");
        ASSERT_NE(d, nullptr);
        end = static_cast<size_t>(static_cast<uint16_t>(d->h.header_length)) +
              static_cast<size_t>(n) * static_cast<size_t>(d->h.record_length);
        _dbf_finish(d);
    }
    ASSERT_EQ(copy.size(), end);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), old.begin()));
}

}  // namespace
}  // namespace tabulo::test
