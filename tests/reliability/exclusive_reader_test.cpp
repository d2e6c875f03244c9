// Readers beside a writer denying others write (a batch and two indexes, as
// `tabulo import` writes, with a checkpoint after each round of appends and
// changes of older records): every walk a reader process takes sees a
// checkpointed state whole (every older record, keys in order, as many
// entries as a count taken around it allows); a writer killed at a random
// moment, within a checkpoint's writes or between them, leaves the table's
// counted records whole and each index refused as left open or holding
// exactly the table's keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "tempdir.h"
#include "workers.h"

namespace tabulo {
namespace {

constexpr int kOlder = 3000;    // records before the writer starts
constexpr int kRounds = 6;      // checkpoints of the writer
constexpr int kPerRound = 3000; // appends a round
constexpr int kChanges = 300;   // older records a round changes (QTY)

// Names spread all over the tree, so that appends split leaves everywhere
// and the writer's cache writes blocks back between its checkpoints.
std::string name_of(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "N%07u", static_cast<unsigned>(n) * 2654435761u % 9999991u);
    return name;
}

std::vector<char> spread_record(dBASE3* db, int n) {
    std::vector<char> rec = record_of(db, n);
    DBSETDATA(db, rec.data(), "NAME", name_of(n).c_str());
    return rec;
}

void make_table(const std::string& table) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    ASSERT_EQ(DBBATCH(db, 1), 0);
    for (int n = 1; n <= kOlder; ++n) ASSERT_EQ(DBWRITE(db, spread_record(db, n).data()), 0);
    DBCLOSE(db);
}

// The writer: rounds of batched appends and changes of older records, each
// ended by a checkpoint. Exits 0, or the step that failed.
[[noreturn]] void exclusive_writer(const std::string& table) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    if (!db) _exit(10);
    if (DBBATCH(db, 1) != 0) _exit(11);
    std::mt19937 rng(77);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    int n = kOlder;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i)
            if (DBWRITE(db, spread_record(db, ++n).data()) != 0) _exit(12);
        for (int i = 0; i < kChanges; ++i) {
            if (DBREADREC(db, static_cast<int32_t>(rng() % kOlder) + 1, rec.data()) != 0) _exit(13);
            DBSETNUMDATA(db, rec.data(), "QTY", round + 1);
            if (DBMODIFY(db, rec.data()) != 0) _exit(14);
        }
        if (NDXFLUSH(db) != 0) _exit(15);
    }
    DBCLOSE(db);
    _exit(0);
}

// One walk through tag: the records given in order, their keys never
// falling, each ID once. Answers the failure or "".
std::string walk(dBASE3* db, const char* tag, const char* field, std::vector<int32_t>& recs) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    char key[32], last[32] = "";
    recs.clear();
    int16_t r = DBREADFIRST(db, tag, rec.data());
    for (; r == 0; r = DBREADNEXT(db, rec.data())) {
        DBGETDATA(db, rec.data(), field, key);
        if (std::strcmp(key, last) < 0) return std::string(tag) + ": " + key + " after " + last;
        std::memcpy(last, key, sizeof last);
        recs.push_back(db->rec_no);
    }
    return r == DB_ERR_EOF ? "" : std::string(tag) + ": the walk failed with " + std::to_string(r);
}

// What a walk of a whole state shows: every older record once, and as many
// entries as the table counted before the walk at least and after it at
// most (records are only appended, and a walk goes on past a checkpoint).
std::string judge(const std::vector<int32_t>& recs, int32_t before, int32_t after) {
    std::vector<int> seen(static_cast<size_t>(after) + 1, 0);
    for (int32_t r : recs) {
        if (r < 1 || r > after) return "record " + std::to_string(r) + " past the count " + std::to_string(after);
        if (++seen[static_cast<size_t>(r)] > 1) return "record " + std::to_string(r) + " twice";
    }
    int missing = 0;
    for (int r = 1; r <= kOlder; ++r) missing += seen[static_cast<size_t>(r)] == 0;
    if (missing) return std::to_string(missing) + " older records missing";
    const auto n = static_cast<int32_t>(recs.size());
    if (n < before || n > after)
        return std::to_string(n) + " entries, counts " + std::to_string(before) + " and " + std::to_string(after);
    return "";
}

// A reader process: walks both indexes until the writer is done, then once
// more. Exits 0, 1 on a walk that saw no whole state (told on stderr), 2
// when no walk ended while the writer wrote, 3 when it cannot open.
[[noreturn]] void reader(const std::string& table, const std::string& done) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    if (!db) _exit(3);
    int walks = 0, during = 0;
    for (bool last = false; !last;) {
        last = std::filesystem::exists(done);
        for (auto [tag, field] : {std::pair{"NAMES", "NAME"}, {"IDS", "ID"}}) {
            std::vector<int32_t> recs;
            const int32_t before = DBRECCOUNT(db);
            std::string why = walk(db, tag, field, recs);
            const int32_t after = DBRECCOUNT(db);
            if (why.empty()) why = judge(recs, before, after);
            if (!why.empty()) {
                std::fprintf(stderr, "walk %d of %s: %s\n", walks, tag, why.c_str());
                _exit(1);
            }
            ++walks;
            during += !last && after < kOlder + kRounds * kPerRound;
        }
    }
    DBCLOSE(db);
    _exit(during > 0 ? 0 : 2);
}

class ExclusiveReader : public test::TempDirTest {};

TEST_F(ExclusiveReader, EveryWalkBesideAWriterDenyingWriteSeesACheckpointWhole) {
    const std::string table = path("T"), done = path("done");
    make_table(table);
    pid_t writer = fork();
    if (writer == 0) exclusive_writer(table);
    std::vector<pid_t> readers;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = fork();
        if (pid == 0) reader(table, done);
        readers.push_back(pid);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << status;
    test::write_file(done, {});
    for (pid_t pid : readers) {
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
    }
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(DBRECCOUNT(db), kOlder + kRounds * kPerRound);
    for (int k = 0; k < db->key_su; ++k) {
        EXPECT_TRUE(test::index_sound(db->ip[k].ndx, DBRECCOUNT(db))) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(db->ip[k].ndx)), test::expected_entries(db->dbf, db->ip[k].ndx));
    }
    DBCLOSE(db);
}

// A writer that never asks for a checkpoint holds no more than its limit
// (DBTXNLIMIT): past it, it checkpoints on its own, and a reader of the same
// process then sees that checkpoint whole while the writer goes on.
TEST_F(ExclusiveReader, AWriterPastItsLimitCheckpointsOnItsOwn) {
    const std::string table = path("T");
    make_table(table);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    ASSERT_EQ(DBTXNLIMIT(db, 1), 0);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    dBASE3* look = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(look, nullptr) << DBERRORNO();
    constexpr int kAppends = 40000;
    int32_t seen = kOlder, moved = 0;
    for (int n = kOlder + 1; n <= kOlder + kAppends; ++n) {
        ASSERT_EQ(DBWRITE(db, spread_record(db, n).data()), 0) << n;
        size_t held = 0;
        for (int k = 0; k < db->key_su; ++k) held += ndx_held_bytes(db->ip[k].ndx);
        ASSERT_LE(held, size_t{1} << 20) << "held past the limit at " << n;
        if (n % 4000 != 0) continue;
        std::vector<int32_t> recs;
        const int32_t before = DBRECCOUNT(look);
        std::string why = walk(look, "NAMES", "NAME", recs);
        const int32_t after = DBRECCOUNT(look);
        if (why.empty()) why = judge(recs, before, after);
        ASSERT_EQ(why, "") << "at " << n;
        moved += after > seen;
        seen = after;
    }
    EXPECT_GE(moved, 3) << "the reader saw the writer's own checkpoints";
    EXPECT_LT(seen, kOlder + kAppends) << "a checkpoint is the writer's, not each append";
    DBCLOSE(look);
    DBCLOSE(db);
}

// Killed at moments spread over its run, the writer leaves the records the
// table counts whole, and each index refused as left open or holding exactly
// their keys.
TEST_F(ExclusiveReader, AWriterKilledAnywhereLeavesWhatTheCrashRulesPromise) {
    const std::string table = path("T");
    auto fresh = [&] {
        for (const char* f : {"T.DBF", "IDS.NDX", "NAMES.NDX"}) std::filesystem::remove(path(f));
        make_table(table);
    };
    // One whole run first: the kills fall at even steps through its time.
    fresh();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) exclusive_writer(table);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto run = std::chrono::steady_clock::now() - start;
    constexpr int kTrials = 8;
    int refused = 0, whole = 0, killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fresh();
        pid = fork();
        if (pid == 0) exclusive_writer(table);
        std::this_thread::sleep_for(run * (2 * trial + 1) / (2 * kTrials));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed += WIFSIGNALED(status);

        dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_READ);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        const int32_t count = DBRECCOUNT(db);
        EXPECT_GE(count, kOlder);
        // Each counted record whole: its ID and NAME as appended (QTY is
        // what the writer's changes made it).
        std::vector<char> got(static_cast<size_t>(DBRECLEN(db)));
        char id[16], name[16];
        for (int n = 1; n <= count; ++n) {
            ASSERT_EQ(DBREADREC(db, n, got.data()), 0) << n;
            DBGETDATA(db, got.data(), "ID", id);
            DBGETDATA(db, got.data(), "NAME", name);
            ASSERT_EQ(std::string(id), id_of(n - 1)) << "record " << n;
            ASSERT_EQ(std::string(name), (name_of(n) + "    ").substr(0, 12)) << "record " << n;
        }
        for (const char* tag : {"IDS", "NAMES"}) {
            NDX* ndx = _ndx_ready(path(std::string(tag) + ".NDX").c_str(), DB_READ);
            if (!ndx) {
                EXPECT_EQ(__db_error, DB_ERR_NDX) << tag;
                ++refused;
                continue;
            }
            ++whole;
            EXPECT_TRUE(test::index_sound(ndx, count)) << tag;
            EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx)) << tag;
            _ndx_finish(ndx);
        }
        DBCLOSE(db);
    }
    EXPECT_GT(killed, kTrials / 2) << "the writer was killed while it wrote";
    std::printf("writers killed %d of %d; indexes refused as left open %d, whole %d\n", killed, kTrials, refused, whole);
}

}  // namespace
}  // namespace tabulo
