// Several processes on one table, and a process killed before it closes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "tempdir.h"
#include "workers.h"

namespace tabulo {
namespace {

class Processes : public test::TempDirTest {};

TEST_F(Processes, LockedIncrementsFromFourProcessesAllCount) {
    std::string table = path("SOAK");
    fill_table(table);
    constexpr int kWorkers = 4, kIterations = 150;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkers; ++w) {
        pid_t pid = fork();
        if (pid == 0) _exit(worker(table, w, kIterations));
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    }
    expect_every_increment(table, kWorkers * kIterations);
}

TEST_F(Processes, SharingModesRefuseConflictingOpens) {
    std::string table = path("SHARE");
    fill_table(table);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(db, nullptr);
    auto opens_in_child = [&](int16_t mode) {
        pid_t pid = fork();
        if (pid == 0) {
            dBASE3* other = DBSOPEN(table.c_str(), kIndexes, mode);
            _exit(other ? 1 : (DBERRORNO() == DB_ERR_DBF ? 0 : 2));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(opens_in_child(DB_READWRITE), 0) << "a second writer is refused: the table cannot be opened";
    EXPECT_EQ(opens_in_child(DB_READ | DB_DENY_NONE), 1) << "readers are welcome";
    DBCLOSE(db);
    EXPECT_EQ(opens_in_child(DB_READWRITE), 1) << "closing lifts the refusal";
}

// A writer killed at random moments while it appends (checkpointing with
// NDXFLUSH every kCheckpoint records, and trying a duplicate now and then),
// always from a table closed cleanly with kRecords records. Afterwards each
// index either is refused as left open (-93) or holds exactly the entries of
// the last clean close or of a checkpoint; every record closed before is
// found by its key; rebuilding a refused index gives a sound one.
constexpr int kCheckpoint = 37;
constexpr int kAppends = 1500;

[[noreturn]] void appending_writer(const std::string& table, int ready_fd) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
    if (!db) _exit(10);
    char go = 1;
    if (write(ready_fd, &go, 1) != 1) _exit(11);
    for (int n = kRecords + 1; n <= kRecords + kAppends; ++n) {
        std::vector<char> rec = record_of(db, n);
        if (DBWRITE(db, rec.data()) != 0) _exit(12);
        if (n % 11 == 0) {
            std::vector<char> twin = record_of(db, n);  // refused by the unique index
            if (DBWRITE(db, twin.data()) != DB_ERR_DUPLICATE) _exit(13);
        }
        if ((n - kRecords) % kCheckpoint == 0 && NDXFLUSH(db) != 0) _exit(14);
    }
    DBCLOSE(db);
    _exit(0);
}

// The entries the first n records call for in the index of db with tag k.
std::vector<test::Entry> entries_of_first(dBASE3* db, NDX* ndx, int n) {
    std::vector<test::Entry> out;
    for (int i = 1; i <= n; ++i) {
        std::vector<char> rec = record_of(db, i);
        char key[256];
        EXPECT_EQ(db_make_key(db->dbf, ndx->h.expression, rec.data(), key, sizeof key, ndx->h.key_length), 0);
        out.emplace_back(std::string(key, static_cast<size_t>(ndx->h.key_length)), i);
    }
    return test::by_key_and_record(out);
}

// One index after a kill: refused (-1), or exactly a checkpoint's entries
// (their number) with every record closed before found by its key.
int index_as_checkpointed(dBASE3* db, const char* tag, const std::string& file) {
    NDX* ndx = _ndx_ready(file.c_str(), DB_READ);
    if (!ndx) {
        EXPECT_EQ(__db_error, DB_ERR_NDX) << tag;
        EXPECT_STREQ(__err_func, "NLEFTOPEN") << tag;
        return -1;
    }
    std::vector<test::Entry> got = test::by_key_and_record(test::index_entries(ndx));
    const int n = static_cast<int>(got.size());
    EXPECT_TRUE(n == kRecords || (n > kRecords && (n - kRecords) % kCheckpoint == 0) || n == kRecords + kAppends)
        << tag << ": " << n << " entries is no checkpoint";
    EXPECT_EQ(got, entries_of_first(db, ndx, n)) << tag;
    EXPECT_TRUE(test::index_sound(ndx, 0)) << tag;
    for (int i = 1; i <= kRecords; ++i) {
        std::vector<char> rec = record_of(db, i);
        char key[256];
        db_make_key(db->dbf, ndx->h.expression, rec.data(), key, sizeof key, ndx->h.key_length);
        int32_t found = 0;
        EXPECT_EQ(_ndx_find(ndx, key, &found), 0) << tag << " record " << i;
        if (tag[0] == 'I') {
            EXPECT_EQ(found, i) << tag;  // the unique index names the very record
        }
    }
    _ndx_finish(ndx);
    return n;
}

// Only a writer with changes in progress keeps a marked index open to
// others: a handle that merely has the files open for writing does not
// vouch for a writer that died.
TEST_F(Processes, APassiveWriterDoesNotVouchForADeadOne) {
    const std::string table = path("PASSIVE");
    fill_table(table);
    dBASE3* passive = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_NONE);
    ASSERT_NE(passive, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_NONE);
        if (!db) _exit(10);
        std::vector<char> rec = record_of(db, kRecords + 1);
        if (DBWRITE(db, rec.data()) != 0) _exit(11);
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(DBSOPEN(table.c_str(), kIndexes, DB_READ), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NDX);
    EXPECT_STREQ(__err_func, "NLEFTOPEN");
    DBCLOSE(passive);
}

TEST_F(Processes, WriterKilledAtAnyMomentLeavesIndexesRefusedOrAsCheckpointed) {
    const std::string table = path("KILLED");
    fill_table(table);
    const std::vector<std::string> files{"KILLED.DBF", "IDS.NDX", "NAMES.NDX"};
    std::vector<std::vector<uint8_t>> pristine;
    for (const std::string& f : files) pristine.push_back(test::read_file(path(f)));

    // How long a whole run takes, so that the kills fall all over it.
    auto start_writer = [&](int* ready) {
        for (size_t f = 0; f < files.size(); ++f) test::write_file(path(files[f]), pristine[f]);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) appending_writer(table, fds[1]);
        close(fds[1]);
        char go = 0;
        EXPECT_EQ(read(fds[0], &go, 1), 1);
        close(fds[0]);
        *ready = go;
        return pid;
    };
    int ready = 0;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = start_writer(&ready);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    const unsigned seed = 20261221;
    std::mt19937 rng(seed);
    int refused = 0, kept = 0;
    for (int round = 0; round < 40; ++round) {
        const auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(whole.count() + 1));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", killed after " +
                     std::to_string(delay.count()) + " us");
        pid = start_writer(&ready);
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);

        // Open for writing only so that record_of can fill record images; the
        // table is not changed.
        dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READWRITE);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        // A shared writer writes the table's count through with each append:
        // it counts the appends that ended, the last of them whole. An index
        // accepted holds exactly the records of a checkpoint or the close.
        const int count = db->dbf->h.number_of_record;
        EXPECT_GE(count, kRecords);
        EXPECT_LE(count, kRecords + kAppends);
        std::vector<char> last(static_cast<size_t>(DBRECLEN(db)));
        EXPECT_EQ(DBREADREC(db, count, last.data()), 0);
        EXPECT_EQ(last, record_of(db, count)) << "record " << count;
        for (const char* tag : {"IDS", "NAMES"}) {
            int entries = index_as_checkpointed(db, tag, path(std::string(tag) + ".NDX"));
            if (entries < 0) {
                ++refused;
                continue;
            }
            ++kept;
            EXPECT_EQ(entries, count) << tag;
        }
        DBCLOSE(db);
        if (HasFailure()) break;
    }
    std::printf("after 40 kills: %d indexes refused as left open, %d as checkpointed\n", refused, kept);
    EXPECT_GT(refused, 0) << "no kill fell between a change and a checkpoint";

    // Rebuilding from the table gives sound indexes with every record's key.
    std::vector<char> rec(256);
    ASSERT_EQ(DBCREATNDX(table.c_str(), kIndexes, rec.data()), 0);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    for (int k = 0; k < db->key_su; ++k) {
        EXPECT_TRUE(test::index_sound(db->ip[k].ndx, db->dbf->h.number_of_record));
        EXPECT_EQ(test::by_key_and_record(test::index_entries(db->ip[k].ndx)),
                  test::expected_entries(db->dbf, db->ip[k].ndx));
    }
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo
