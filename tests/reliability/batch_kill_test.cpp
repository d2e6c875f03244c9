// A writer killed in the middle of batched appends (DBBATCH), after a
// checkpoint and after batches written since: the table is as the
// checkpoint left it (the records written after it lie past the count,
// invisible), and each index is refused as left open or holds exactly the
// checkpoint's entries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "consistency.h"
#include "tempdir.h"
#include "workers.h"

namespace tabulo {
namespace {

constexpr int kCheckpointAt = 12000;  // appends before the NDXFLUSH: a batch written before it
constexpr int kAfter = 15000;         // appends after it: a batch written, one gathered

[[noreturn]] void batched_writer(const std::string& table) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_EXCLUSIVE);
    if (!db) _exit(10);
    if (DBBATCH(db, 1) != 0) _exit(11);
    for (int n = kRecords + 1; n <= kRecords + kCheckpointAt + kAfter; ++n) {
        std::vector<char> rec = record_of(db, n);
        if (DBWRITE(db, rec.data()) != 0) _exit(12);
        if (n == kRecords + kCheckpointAt && NDXFLUSH(db) != 0) _exit(13);
    }
    raise(SIGKILL);
    _exit(14);
}

class BatchKill : public test::TempDirTest {};

TEST_F(BatchKill, AWriterKilledWithABatchLeavesTheTableAsItsCheckpoint) {
    const std::string table = path("KILLED");
    fill_table(table);
    pid_t pid = fork();
    if (pid == 0) batched_writer(table);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit " << WEXITSTATUS(status);

    const int count = kRecords + kCheckpointAt;
    std::vector<uint8_t> bytes = test::read_file(path("KILLED.DBF"));
    EXPECT_EQ(bytes[30], 1) << "the table says it was left open";
    dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    ASSERT_EQ(DBRECCOUNT(db), count);
    const size_t length = static_cast<size_t>(DBRECLEN(db)), header = static_cast<size_t>(db->dbf->h.header_length);
    EXPECT_GT((bytes.size() - header) / length, static_cast<size_t>(count)) << "a batch reached the file after it";
    std::vector<char> got(length);
    for (int n = 1; n <= count; ++n) {
        ASSERT_EQ(DBREADREC(db, n, got.data()), 0) << n;
        ASSERT_EQ(got, record_of(db, n)) << "record " << n;
    }
    for (const char* tag : {"IDS", "NAMES"}) {
        NDX* ndx = _ndx_ready(path(std::string(tag) + ".NDX").c_str(), DB_READ);
        if (!ndx) {
            EXPECT_EQ(__db_error, DB_ERR_NDX) << tag;
            continue;
        }
        EXPECT_TRUE(test::index_sound(ndx, count)) << tag;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx)) << tag;
        _ndx_finish(ndx);
    }
    DBCLOSE(db);

    // Rebuilt, the indexes hold every record the table counts.
    std::vector<char> rec(256);
    ASSERT_EQ(DBCREATNDX(table.c_str(), kIndexes, rec.data()), 0);
    db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    for (int k = 0; k < db->key_su; ++k) {
        std::vector<test::Entry> expected = test::expected_entries(db->dbf, db->ip[k].ndx);
        EXPECT_EQ(static_cast<int>(expected.size()), count);
        EXPECT_EQ(test::by_key_and_record(test::index_entries(db->ip[k].ndx)), expected);
    }
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo
