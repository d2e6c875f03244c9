// The record window of tables opened denying others write access: reads in
// sequence, either way, take few transfers, other open modes read every
// record from the file, and every answer (code and bytes) is the one a
// shared open gives, through appends, changes, removals, undone appends,
// failed writes and a file cut inside a record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/fault_host.h"
#include "support/tempdir.h"
#include "table/dbf.h"
#include "table_files.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;
using host::Call;
using host::FaultHost;

class DbfWindow : public TempDirTest {
protected:
    // A table of 5000 records of 24 bytes: about 2700 a window.
    void SetUp() override {
        table_ = path("W.DBF");
        DBF* dbf = _dbf_creat(table_.c_str(), FieldList{"ID", "C8", "NAME", "C15"}.get());
        ASSERT_NE(dbf, nullptr);
        std::string rec(24, ' ');
        for (int i = 1; i <= 5000; ++i) {
            std::snprintf(rec.data() + 1, 9, "%08d", i);
            rec[9] = ' ';
            ASSERT_EQ(_dbf_append(dbf, rec.data()), 0);
        }
        ASSERT_EQ(_dbf_finish(dbf), 0);
    }

    // Host reads of reading records from..to (either way) through a fresh open.
    int64_t reads_of(int16_t mode, int32_t from, int32_t to) {
        DBF* dbf = _dbf_ready(table_.c_str(), mode);
        EXPECT_NE(dbf, nullptr);
        if (!dbf) return -1;
        std::string rec(24, ' ');
        FaultHost::Scope scope;
        for (int32_t n = from;; n += from <= to ? 1 : -1) {
            EXPECT_EQ(_dbf_get(dbf, n, rec.data()), 0) << n;
            EXPECT_EQ(rec.substr(1, 8), (std::string(8, '0') + std::to_string(n)).substr(std::to_string(n).size()));
            if (n == to) break;
        }
        int64_t reads = FaultHost::calls(Call::read);
        _dbf_finish(dbf);
        return reads;
    }

    std::string table_;
};

TEST_F(DbfWindow, OnlyTablesDenyingWritesReadInWindows) {
    const struct {
        int16_t mode;
        bool windows;
    } cases[] = {{DB_READ, false},
                 {DB_READWRITE, false},
                 {DB_READWRITE | DB_DENY_NONE, false},
                 {DB_READWRITE | DB_DENY_READ, false},
                 {DB_READ | DB_DENY_WRITE, true},
                 {DB_READWRITE | DB_DENY_WRITE, true},
                 {DB_READWRITE | DB_DENY_ALL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The first read is alone; the next ones run in sequence.
        EXPECT_EQ(reads_of(c.mode, 1, 5000), c.windows ? 3 : 5000);
        EXPECT_EQ(reads_of(c.mode, 5000, 1), c.windows ? 3 : 5000);
        EXPECT_EQ(reads_of(c.mode, 2000, 2300), c.windows ? 2 : 301);
    }
}

// Reads far apart each read their record alone.
TEST_F(DbfWindow, ReadsOutOfSequenceReadOneRecord) {
    DBF* dbf = _dbf_ready(table_.c_str(), DB_READ | DB_DENY_WRITE);
    ASSERT_NE(dbf, nullptr);
    std::string rec(24, ' ');
    FaultHost::Scope scope;
    for (int32_t n : {10, 4000, 20, 3000, 2, 4999}) ASSERT_EQ(_dbf_get(dbf, n, rec.data()), 0);
    EXPECT_EQ(FaultHost::calls(Call::read), 6);
    EXPECT_EQ(_dbf_finish(dbf), 0);
}

// The same random reads and writes through a shared open and an exclusive
// one, on copies of the table: the same codes and bytes at every step and
// the same files at the end.
TEST_F(DbfWindow, ExclusiveOpenAnswersAsASharedOne) {
    const std::string copy = path("X.DBF");
    fs::copy_file(table_, copy);
    DBF* shared = _dbf_ready(table_.c_str(), DB_READWRITE);
    DBF* mine = _dbf_ready(copy.c_str(), DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(mine, nullptr);
    DBF* both[2] = {shared, mine};
    std::mt19937 rng(2026);
    int32_t at = 1;
    for (int step = 0; step < 20000 && !HasFailure(); ++step) {
        unsigned op = rng() % 100;
        std::string recs[2] = {std::string(24, '#'), std::string(24, '#')};
        int16_t codes[2];
        std::string image(24, ' ');
        image.replace(1, 8, std::to_string(step));
        for (int k = 0; k < 2; ++k) {
            DBF* d = both[k];
            if (op < 80) codes[k] = _dbf_get(d, at, recs[k].data());
            else if (op < 88) codes[k] = _dbf_modify(d, at, image.c_str());
            else if (op < 93) codes[k] = _dbf_append(d, recs[k].data());
            else if (op < 96) codes[k] = dbf_undo_append(d);
            else codes[k] = _dbf_remove(d, at, (recs[k] = image).data());
        }
        ASSERT_EQ(codes[1], codes[0]) << "step " << step << " op " << op << " record " << at;
        ASSERT_EQ(recs[1], recs[0]) << "step " << step << " op " << op << " record " << at;
        // Runs in both directions, now and then a jump, at times past the ends.
        unsigned move = rng() % 20;
        int32_t count = shared->h.number_of_record;
        at = move < 12 ? at + 1 : move < 18 ? at - 1 : static_cast<int32_t>(rng() % static_cast<unsigned>(count + 2));
    }
    EXPECT_EQ(_dbf_finish(shared), 0);
    EXPECT_EQ(_dbf_finish(mine), 0);
    EXPECT_EQ(read_file(copy), read_file(table_));
}

// A write that fails leaves the file's bytes unknown: the window lets go of
// them, and the next reads go to the file.
TEST_F(DbfWindow, FailedWriteIsReadBackFromTheFile) {
    DBF* dbf = _dbf_ready(table_.c_str(), DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(dbf, nullptr);
    std::string rec(24, ' ');
    ASSERT_EQ(_dbf_get(dbf, 1, rec.data()), 0);
    ASSERT_EQ(_dbf_get(dbf, 2, rec.data()), 0);  // records 2 onwards in the window
    std::string changed = rec;
    changed.replace(10, 5, "HALF!");
    ASSERT_EQ(_dbf_modify(dbf, 3, changed.c_str()), 0);  // marks the table, then writes
    {
        FaultHost::Scope scope;
        FaultHost::plan({host::bit(Call::write), 1, false, true});
        EXPECT_EQ(_dbf_modify(dbf, 4, changed.c_str()), DB_ERR_IO);
    }
    const std::vector<uint8_t> file = read_file(table_);
    const size_t header = static_cast<uint16_t>(dbf->h.header_length);
    FaultHost::Scope scope;
    ASSERT_EQ(_dbf_get(dbf, 4, rec.data()), 0);
    EXPECT_EQ(FaultHost::calls(Call::read), 1);
    EXPECT_EQ(rec, std::string(file.begin() + static_cast<std::ptrdiff_t>(header + 3 * 24),
                               file.begin() + static_cast<std::ptrdiff_t>(header + 4 * 24)));
    ASSERT_EQ(_dbf_get(dbf, 3, rec.data()), 0);
    EXPECT_EQ(rec, changed);
    EXPECT_EQ(_dbf_finish(dbf), 0);
}

// A file that ends inside a record counted by the header: read in sequence,
// the record cut short gives -2 and the bytes the file holds of it, as a
// shared open gives them.
TEST_F(DbfWindow, FileCutInsideARecord) {
    fs::resize_file(table_, fs::file_size(table_) - 30);  // record 4999 ends 6 bytes short
    std::vector<std::pair<int16_t, std::string>> answers[2];
    const int16_t modes[2] = {DB_READ, DB_READ | DB_DENY_WRITE};
    for (int k = 0; k < 2; ++k) {
        DBF* dbf = _dbf_ready(table_.c_str(), modes[k]);
        ASSERT_NE(dbf, nullptr);
        std::string rec(24, '#');
        for (int32_t n = 4990; n <= 5000; ++n) {
            int16_t code = _dbf_get(dbf, n, rec.data());
            answers[k].emplace_back(code, rec);
        }
        _dbf_finish(dbf);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[1][9].first, DB_ERR_EOF);
    EXPECT_EQ(answers[1][9].second.substr(0, 9), " 00004999");
}

}  // namespace
}  // namespace tabulo::test
