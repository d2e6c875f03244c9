// Several processes on one table, and a process killed before it closes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "consistency.h"
#include "tempdir.h"

namespace tabulo {
namespace {

const char* const kFields[] = {"ID", "C6", "NAME", "C12", "QTY", "N8", nullptr};
const char* const kIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C12", nullptr, nullptr, nullptr};
constexpr int kRecords = 50;

std::string id_of(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "R%05d", i);
    return buf;
}

void fill_table(const std::string& table) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    for (int i = 0; i < kRecords; ++i) {
        DBSETDATA(db, rec.data(), "ID", id_of(i).c_str());
        DBSETDATA(db, rec.data(), "NAME", ("N" + std::to_string(i % 7)).c_str());
        DBSETNUMDATA(db, rec.data(), "QTY", 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(db);
}

// One worker: lock a random record, read it afresh, add one to QTY, store it,
// unlock. The worker with number 0 also renames records (an index change),
// which only it does, since processes share no index cache.
int worker(const std::string& table, int number, int iterations) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_NONE);
    if (!db) return 10;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::mt19937 rng(static_cast<unsigned>(1234 + number));
    int done = 0;
    for (int it = 0; it < iterations; ++it) {
        char key[32];
        std::snprintf(key, sizeof key, "%s", id_of(static_cast<int>(rng() % kRecords)).c_str());
        if (DBREADIDX(db, "IDS", key, rec.data()) != 0) return 11;
        int tries = 0;
        while (DBLOCK(db) != 0) {
            if (++tries > 200000) return 12;
            usleep(50);
        }
        // Read the locked record again: another process may have changed it.
        if (_dbf_get(db->dbf, db->rec_no, rec.data()) != 0) return 13;
        char qty[16];
        DBGETDATA(db, rec.data(), "QTY", qty);
        DBSETNUMDATA(db, rec.data(), "QTY", std::atoi(qty) + 1);
        int16_t r;
        if (number == 0 && it % 3 == 0) {
            DBSETDATA(db, rec.data(), "NAME", ("M" + std::to_string(it % 11)).c_str());
            r = DBMODIFY(db, rec.data());
        } else {
            r = DBREWRITE(db, rec.data());
        }
        if (r != 0) return 14;
        if (DBUNLOCK(db) != 0) return 15;
        ++done;
    }
    DBCLOSE(db);
    return done == iterations ? 0 : 16;
}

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
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->dbf->h.number_of_record, kRecords);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    long total = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
        ASSERT_EQ(_dbf_get(db->dbf, n, rec.data()), 0);
        char qty[16];
        DBGETDATA(db, rec.data(), "QTY", qty);
        total += std::atol(qty);
    }
    EXPECT_EQ(total, kWorkers * kIterations) << "an increment was lost: a lock did not exclude";
    for (int k = 0; k < db->key_su; ++k) {
        NDX* ndx = db->ip[k].ndx;
        EXPECT_TRUE(test::index_sound(ndx, kRecords)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx))
            << db->ip[k].name;
    }
    DBCLOSE(db);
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

// A writer killed before closing: the records are in the file but the header
// still counts what it counted at the last close, and index blocks still in
// the cache never reached the disk. The files reopen without harm.
TEST_F(Processes, KilledWriterLeavesFilesThatReopen) {
    std::string table = path("KILLED");
    fill_table(table);  // closed cleanly: 50 records, both indexes on disk
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flushed before the kill" : "killed with dirty blocks");
        pid_t pid = fork();
        if (pid == 0) {
            dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
            std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
            for (int i = 0; i < 200; ++i) {
                DBSETDATA(db, rec.data(), "ID", id_of(1000 + i + (flush ? 500 : 0)).c_str());
                DBSETDATA(db, rec.data(), "NAME", "KILLED");
                DBWRITE(db, rec.data());
            }
            if (flush) NDXFLUSH(db);
            raise(SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        EXPECT_EQ(db->dbf->h.number_of_record, kRecords) << "the header counts what the last close counted";
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        for (int k = 0; k < db->key_su; ++k) {
            NdxCheck check{};
            EXPECT_EQ(ndx_check(db->ip[k].ndx, 0, &check), 0);
            int16_t code = 0;
            test::index_entries(db->ip[k].ndx, &code);  // a walk ends, whatever it meets
            EXPECT_LT(code, 0);
        }
        for (int16_t r = DBREADFIRST(db, "IDS", rec.data()), steps = 0; r == 0 && steps < 2000; ++steps)
            r = DBREADNEXT(db, rec.data());
        DBCLOSE(db);
    }
}

}  // namespace
}  // namespace tabulo
