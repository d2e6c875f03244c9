// Whole records by number: bounds, the deletion flag through append, remove
// and modify, files cut short, positions past 64 KB, transfers per call, and
// injected failures leaving the record count as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "table/dbf.h"
#include "support/real_files.h"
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
    fs::resize_file(path("data.DBF"), 65 + 101LL * 39999);  // a hole where they would be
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

// One seek and one transfer per call, no allocation, no look at the size.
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
    EXPECT_EQ(FaultHost::calls(Call::size), 0) << "after an append of this open the count is its own";
}

// Each host call of a session's first append failed in turn: the size, the
// mark's seek and write, the record's seek and write (whole or short). The
// count and the file stay as they were, but for a mark already written,
// which the close clears.
TEST_F(DbfRecordTest, InjectedFailures) {
    append("one");
    struct Case {
        const char* what;
        Call kind;
        int64_t nth;  // among the calls of that kind
        bool short_write;
        int16_t code;
        const char* module;
        bool marked;  // the mark reached the disk before the failure
    };
    const Case cases[] = {
        {"size", Call::size, 1, false, -24, "FAPND", false},
        {"mark's seek", Call::seek, 1, false, -28, "FMARK", false},
        {"mark's write", Call::write, 1, false, -24, "FMARK", false},
        {"mark's short write", Call::write, 1, true, -24, "FMARK", false},
        {"record's seek", Call::seek, 2, false, -28, "FSEEK", true},
        {"record's write", Call::write, 2, false, -24, "FWRITE", true},
        {"record's short write", Call::write, 2, true, -24, "FWRITE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reopen(DB_READWRITE);
        std::vector<uint8_t> want = read_file(path("data.DBF"));
        char rec[6] = " new ";
        {
            FaultHost::Scope scope;
            FaultHost::plan({host::bit(c.kind), c.nth, false, c.short_write});
            EXPECT_EQ(_dbf_append(dbf, rec), c.code);
            EXPECT_TRUE(FaultHost::injected());
        }
        EXPECT_STREQ(__err_func, c.module);
        EXPECT_EQ(dbf->h.number_of_record, 1);
        EXPECT_EQ(dbf->update, c.marked ? 1 : 0) << "a mark on disk must be cleared at close";
        want[30] = c.marked ? 0x01 : 0x00;
        EXPECT_EQ(read_file(path("data.DBF")), want) << "no byte of the record stays behind";
        reopen(DB_READWRITE);
        EXPECT_EQ(read_file(path("data.DBF"))[30], 0x00);
        EXPECT_EQ(dbf->h.number_of_record, 1);
    }
    char rec[5];
    FaultHost::Scope scope;
    FaultHost::plan({host::bit(Call::read), 1});
    EXPECT_EQ(_dbf_get(dbf, 1, rec), -24);
    EXPECT_STREQ(__err_func, "FREAD");
}

// A count from a damaged header must not send an append far past the end of
// the file: within one record of the end it goes ahead (a file cut short),
// beyond that it is refused and nothing is written, the mark included.
TEST_F(DbfRecordTest, AppendFarPastTheEndIsRefused) {
    append("one");
    append("two");
    ASSERT_EQ(_dbf_finish(dbf), 0);
    dbf = nullptr;
    const std::vector<uint8_t> pristine = read_file(path("data.DBF"));  // 65 + 2 records of 5
    struct Case {
        const char* what;
        uint32_t count;  // the header's count
        size_t cut;      // bytes taken off the file's end
        int16_t code;
    };
    const Case cases[] = {
        {"the count as written", 2, 0, 0},
        {"the last record cut short", 2, 1, 0},
        {"a count one record past the end", 3, 0, 0},
        {"one record and a byte past the end", 3, 1, -29},
        {"two records past the end", 4, 0, -29},
        {"a count of a billion", 1000000000, 0, -29},
        {"the highest count that leaves room", INT32_MAX - 1, 0, -29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = pristine;
        for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<uint8_t>(c.count >> (8 * i));
        image.resize(image.size() - c.cut);
        write_file(path("data.DBF"), image);
        dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        char rec[6] = " new ";
        EXPECT_EQ(_dbf_append(dbf, rec), c.code);
        int64_t place = 65 + 5 * static_cast<int64_t>(c.count);
        if (c.code == 0) {
            EXPECT_EQ(fs::file_size(path("data.DBF")), static_cast<uintmax_t>(place + 5));
            EXPECT_EQ(dbf->h.number_of_record, static_cast<int32_t>(c.count) + 1);
        } else {
            EXPECT_STREQ(__err_func, "FAPND");
            EXPECT_EQ(dbf->h.number_of_record, static_cast<int32_t>(c.count));
            EXPECT_EQ(read_file(path("data.DBF")), image);
            EXPECT_EQ(dbf->update, 0);
        }
        EXPECT_EQ(_dbf_finish(dbf), 0);
        dbf = nullptr;
    }
}

// A header length that leaves no room for the header (a damaged file):
// records are still read from where it says, but never written over the
// header.
TEST_F(DbfRecordTest, AHeaderLengthBelowTheHeaderRefusesWrites) {
    append("one");
    ASSERT_EQ(_dbf_finish(dbf), 0);
    dbf = nullptr;
    const std::vector<uint8_t> pristine = read_file(path("data.DBF"));
    for (uint16_t length : {0, 1, 31, 32}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> image = pristine;
        image[8] = static_cast<uint8_t>(length);
        image[9] = 0;
        write_file(path("data.DBF"), image);
        dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        char rec[6] = " new ";
        EXPECT_EQ(_dbf_append(dbf, rec), DB_ERR_DEFINITION);
        EXPECT_EQ(_dbf_modify(dbf, 1, rec), DB_ERR_DEFINITION);
        EXPECT_EQ(_dbf_finish(dbf), 0);
        dbf = nullptr;
        EXPECT_EQ(read_file(path("data.DBF")), image);
    }
}

// Taking appends back: the count drops and the file ends where the counted
// records end; with none left the table ends as a new one does, with the
// 0x00 after its terminator.
TEST_F(DbfRecordTest, UndoAppendCutsTheFile) {
    append("one");
    append("two");
    EXPECT_EQ(dbf_undo_append(dbf), 0);
    EXPECT_EQ(dbf->h.number_of_record, 1);
    EXPECT_EQ(fs::file_size(path("data.DBF")), 70u);
    EXPECT_EQ(dbf_undo_append(dbf), 0);
    EXPECT_EQ(dbf->h.number_of_record, 0);
    std::vector<uint8_t> f = read_file(path("data.DBF"));
    ASSERT_EQ(f.size(), 66u);
    EXPECT_EQ(f[64], 0x0D);
    EXPECT_EQ(f[65], 0x00);
    EXPECT_EQ(dbf_undo_append(dbf), -3);
    EXPECT_STREQ(__err_func, "FUNDO");
    append("new");
    EXPECT_EQ(dbf->h.number_of_record, 1);
    f = read_file(path("data.DBF"));
    EXPECT_EQ(std::string(f.begin() + 65, f.end()), " new ");

    append("more");
    {
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(Call::truncate), 1});
        EXPECT_EQ(dbf_undo_append(dbf), -24);
        EXPECT_STREQ(__err_func, "FUNDO");
    }
    EXPECT_EQ(dbf->h.number_of_record, 1) << "the count drops all the same";
    EXPECT_EQ(dbf_undo_append(nullptr), -25);
}

// A table from elsewhere that ends in an end-of-file mark: an append and its
// undo leave exactly the counted records, the mark gone.
TEST(DbfForeignRecords, UndoAfterAnEndOfFileMark) {
    REQUIRE_REAL_FILES();
    test::TempDir tmp;
    std::string name = tmp.path("real.dbf");
    fs::copy_file(std::string(test::fixtures_real()) + "/dbase_03.dbf", name);
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
    std::vector<uint8_t> before = read_file(name);
    DBF* dbf = _dbf_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    const int64_t counted = dbf->h.header_length + int64_t{dbf->h.record_length} * dbf->h.number_of_record;
    ASSERT_EQ(before.size(), static_cast<size_t>(counted) + 1);
    ASSERT_EQ(before.back(), 0x1A);
    std::vector<char> rec(static_cast<size_t>(dbf->h.record_length), 'x');
    ASSERT_EQ(_dbf_append(dbf, rec.data()), 0);
    ASSERT_EQ(dbf_undo_append(dbf), 0);
    EXPECT_EQ(_dbf_finish(dbf), 0);
    std::vector<uint8_t> after = read_file(name);
    ASSERT_EQ(after.size(), static_cast<size_t>(counted));
    EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), before.begin() + 32)) << "the records as they were";
    EXPECT_EQ(after[30], 0x00);
}

// Every host call of a reopened table's append, its undo and the close,
// failed in turn: only the codes these may answer, the first record intact,
// and a table closed without its mark holds exactly its counted records
// (unless the cut itself failed, which the undo reported).
TEST_F(DbfRecordTest, EveryFailureOfAppendUndoAndClose) {
    append("one");
    ASSERT_EQ(_dbf_finish(dbf), 0);
    dbf = nullptr;
    const std::vector<uint8_t> pristine = read_file(path("data.DBF"));
    const std::vector<int16_t> allowed = {0, -24, -28};
    auto allowed_code = [&](int16_t rc) { return std::find(allowed.begin(), allowed.end(), rc) != allowed.end(); };
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        write_file(path("data.DBF"), pristine);
        dbf = _dbf_ready(base().c_str(), DB_READWRITE);
        ASSERT_NE(dbf, nullptr);
        char two[6] = " two ", three[6] = " thr ";
        int16_t undo = 0;
        bool injected;
        {
            FaultHost::Scope scope;
            FaultHost::plan({host::kAllCalls, n});
            EXPECT_TRUE(allowed_code(_dbf_append(dbf, two)));
            if (_dbf_append(dbf, three) == 0) undo = dbf_undo_append(dbf);
            EXPECT_TRUE(allowed_code(undo)) << undo;
            EXPECT_TRUE(allowed_code(_dbf_finish(dbf)));
            dbf = nullptr;
            injected = FaultHost::injected();
        }
        std::vector<uint8_t> f = read_file(path("data.DBF"));
        ASSERT_GE(f.size(), 70u);
        EXPECT_EQ(std::string(f.begin() + 65, f.begin() + 70), " one ");
        uint32_t count = test::u32_at(f, 4);
        EXPECT_TRUE(count == 1 || count == 2) << count;
        if (f[30] == 0x00 && undo == 0) {
            EXPECT_EQ(f.size(), 65u + 5 * count) << "a table without its mark holds only its counted records";
        }
        if (!injected) {
            EXPECT_EQ(count, 2u);
            EXPECT_GT(n, 8);  // the sweep went through the mark, the cut and the close
            break;
        }
    }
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
