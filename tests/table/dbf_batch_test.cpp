// The table engine's batch of appends, below the front end that decides
// when it is written: what the file and its header hold while records are
// gathered, the reads that span file and batch, the writes it refuses, and
// a failed write's drop.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "support/tempdir.h"
#include "table/dbf.h"
#include "table/dbf_copy.h"
#include "table_files.h"

namespace tabulo::test {
namespace {

using host::bit;
using host::Call;
using host::FaultHost;

// Each test starts from a table with three records on disk and two more held only in memory, then
// compares the in-memory count with the file's bytes. The fixture closes and reopens the table
// before it begins the batch, so records 1 to 3 belong to the file and 4 and 5 to the batch. From
// there the tests read across that boundary, undo, write, fail a write, drop and end the batch.
// File sizes tell whether a record has reached the disk.
constexpr int32_t kLength = 24;
// The 32-byte header, two 32-byte field descriptors and a terminator make 97, so three stored
// records end at 97 + 3 * 24 = 169.
constexpr int32_t kHeader = 32 + 2 * 32 + 1;

// One blank for the deletion flag, eight digits and a name padded to 15 give 24 bytes. The
// buffer's extra byte takes the terminator, which the returned string leaves out.
std::string record(int i) {
    char r[kLength + 1];
    std::snprintf(r, sizeof r, " %08d%-15s", i, "name");
    return std::string(r, kLength);
}

class DbfBatch : public TempDirTest {
protected:
    // Three records closed, then opened denying write with a batch of two
    // gathered records (4 and 5).
    void SetUp() override {
        DBF* made = _dbf_creat(file().c_str(), FieldList{"ID", "C8", "NAME", "C15"}.get());
        ASSERT_NE(made, nullptr);
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(_dbf_append(made, record(i).data()), 0);
        ASSERT_EQ(_dbf_finish(made), 0);
        dbf = _dbf_ready(file().c_str(), DB_READWRITE | DB_DENY_WRITE);
        ASSERT_NE(dbf, nullptr);
        // This must come before the next appends, since without a batch they would go straight to
        // the file.
        ASSERT_EQ(dbf_batch_begin(dbf), 0);
        for (int i = 4; i <= 5; ++i) ASSERT_EQ(_dbf_append(dbf, record(i).data()), 0);
    }
    void TearDown() override { _dbf_finish(dbf); }
    std::string file() const { return path("B.DBF"); }
    std::vector<uint8_t> bytes() const { return read_file(file()); }
    DBF* dbf = nullptr;
};

TEST_F(DbfBatch, TheHeaderOnDiskCountsOnlyTheFilesRecords) {
    EXPECT_EQ(dbf->h.number_of_record, 5);
    EXPECT_EQ(dbf_checkpoint(dbf), 0);
    EXPECT_EQ(u32_at(bytes(), 4), 3u);
    EXPECT_EQ(bytes().size(), static_cast<size_t>(kHeader + 3 * kLength));
    // A close with records still gathered loses them, and says no more.
    ASSERT_EQ(_dbf_finish(dbf), 0);
    // Keeps TearDown from closing the same table twice.
    dbf = nullptr;
    EXPECT_EQ(u32_at(bytes(), 4), 3u);
    EXPECT_EQ(bytes()[30], 0) << "a clean close";
}

TEST_F(DbfBatch, AScanReadsOnFromTheFileIntoTheBatch) {
    std::string got(4 * kLength, '?');
    // Starts at -1 so that the 0 expected below must come from the call.
    int32_t partial = -1;
    // Records 2 and 3 come from the file, 4 and 5 from the batch.
    ASSERT_EQ(dbf_read_records(dbf, 2, 4, got.data(), &partial), 4);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(got, record(2) + record(3) + record(4) + record(5));
    ASSERT_EQ(dbf_read_records(dbf, 5, 1, got.data(), &partial), 1);
    EXPECT_EQ(got.substr(0, kLength), record(5));
}

TEST_F(DbfBatch, GatheredRecordsAreUndoneInMemoryAndNotRewrittenInPlace) {
    std::string r = record(9);
    EXPECT_EQ(_dbf_modify(dbf, 4, r.data()), DB_ERR_VALUE);
    EXPECT_EQ(_dbf_modify(dbf, 3, r.data()), 0) << "a record of the file is";
    // Takes back record 5, the last one gathered, which leaves record 4 alone in the batch.
    EXPECT_EQ(dbf_undo_append(dbf), 0);
    EXPECT_EQ(dbf->h.number_of_record, 4);
    int32_t first = 0, count = 0;
    ASSERT_NE(dbf_gathered(dbf, &first, &count), nullptr);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(count, 1);
    const std::vector<uint8_t> model = bytes();
    std::string copy_of = path("C.DBF");
    EXPECT_EQ(dbf_write_copy(dbf, copy_of.c_str(), DbfCopyPlan{4, -1, 4}), DB_ERR_VALUE)
        << "record 4 is not in the file yet";

    ASSERT_EQ(dbf_write_gathered(dbf), 0);
    EXPECT_EQ(dbf_gathered(dbf, &first, &count), nullptr);
    EXPECT_EQ(bytes().size(), static_cast<size_t>(kHeader + 4 * kLength));
    EXPECT_EQ(_dbf_modify(dbf, 4, r.data()), 0);
    // The plan refused above passes once record 4 is stored.
    EXPECT_EQ(dbf_write_copy(dbf, copy_of.c_str(), DbfCopyPlan{4, -1, 4}), 0);
}

TEST_F(DbfBatch, AFailedWriteKeepsTheRecordsUntilTheirDropCutsTheFile) {
    int16_t code;
    {
        // The inner block ends the fault before the file is read and the drop has to cut it.
        FaultHost::Scope scope;
        FaultHost::plan({bit(Call::write), 1, false, true});
        code = dbf_write_gathered(dbf);
    }
    EXPECT_EQ(code, DB_ERR_IO);
    EXPECT_GT(bytes().size(), static_cast<size_t>(kHeader + 3 * kLength)) << "half of the batch was stored";
    int32_t first = 0, count = 0;
    ASSERT_NE(dbf_gathered(dbf, &first, &count), nullptr);
    EXPECT_EQ(count, 2) << "still gathered, for the front end to take their keys back";
    std::string r(kLength, ' ');
    EXPECT_EQ(_dbf_get(dbf, 5, r.data()), 0);
    EXPECT_EQ(r, record(5));

    // The count falls from 5 to 3 and the partly written bytes go, back to 169.
    EXPECT_EQ(dbf_drop_gathered(dbf), 0);
    EXPECT_EQ(dbf->h.number_of_record, 3);
    EXPECT_EQ(bytes().size(), static_cast<size_t>(kHeader + 3 * kLength));
    EXPECT_EQ(_dbf_get(dbf, 4, r.data()), DB_ERR_EOF);
    ASSERT_EQ(_dbf_append(dbf, record(7).data()), 0) << "the batch goes on";
    ASSERT_EQ(dbf_batch_end(dbf), 0) << "ending drops what is gathered";
    EXPECT_EQ(dbf->h.number_of_record, 3);
    ASSERT_EQ(_dbf_append(dbf, record(8).data()), 0);
    EXPECT_EQ(bytes().size(), static_cast<size_t>(kHeader + 4 * kLength)) << "without a batch, written at once";
}

}  // namespace
}  // namespace tabulo::test
