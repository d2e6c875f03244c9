// Several threads, each with handles of its own: on tables of their own
// (checked against a model per thread, memos included), on one table under
// record locks, and under the sharing modes, which bind handles of one
// process as they bind processes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_model.h"
#include "flat_db.h"
#include "tempdir.h"
#include "workers.h"

namespace tabulo {
namespace {

class Threads : public test::TempDirTest {};

constexpr int kThreads = 4;

// Memo texts of many lengths, one table per thread: written through the
// memo block scratch and read back whole and by key.
std::string memo_work(const std::string& table, int thread) {
    const char* const fields[] = {"ID", "C8", "NOTES", "M", nullptr};
    const char* const indexes[] = {"IDS", "ID", "C8U", nullptr, nullptr, nullptr};
    dBASE3* db = DBCREAT(table.c_str(), fields, indexes);
    if (!db) return "create: " + std::to_string(DBERRORNO());
    auto text_of = [&](int i) { return std::string(static_cast<size_t>((i * 37 + thread * 11) % 1500), 'a' + (i + thread) % 26); };
    auto id_of_record = [&](int i) {
        char id[16];
        std::snprintf(id, sizeof id, "T%dR%05d", thread, i);
        return std::string(id);
    };
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::string problem;
    for (int i = 0; i < 600 && problem.empty(); ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        if (DBSETDATA(db, rec.data(), "ID", id_of_record(i).c_str()) != 0 ||
            DBSETDATA(db, rec.data(), "NOTES", text_of(i).c_str()) != 0 || DBWRITE(db, rec.data()) != 0)
            problem = "write " + std::to_string(i);
    }
    std::vector<char> memo(4096);
    for (int i = 0; i < 600 && problem.empty(); ++i) {
        std::string key = id_of_record(i);
        if (DBREADIDX(db, "IDS", key.data(), rec.data()) != 0) problem = "lookup " + std::to_string(i);
        else if (DBGETMEMO(db, rec.data(), "NOTES", memo.data(), static_cast<int32_t>(memo.size())) !=
                     static_cast<int32_t>(text_of(i).size()) ||
                 memo.data() != text_of(i))
            problem = "memo " + std::to_string(i);
    }
    DBCLOSE(db);
    return problem;
}

TEST_F(Threads, EachThreadWithTablesOfItsOwnAgreesWithItsModel) {
    std::vector<std::string> results(kThreads), memos(kThreads);
    std::vector<size_t> records(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t seed = 4200u + static_cast<uint32_t>(t);
            // A directory each: the indexes are files named by their tags.
            const std::string dir = path("thread" + std::to_string(t));
            std::filesystem::create_directory(dir);
            test::FlatDb db(dir + "/MODEL");
            if (!db.ok()) {
                results[t] = "create failed";
                return;
            }
            test::model::Driver driver(db, seed);
            results[t] = driver.run(600);
            records[t] = driver.model().records.size();
            memos[t] = memo_work(dir + "/MEMO", t);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], "") << "thread " << t << ", seed " << 4200 + t;
        EXPECT_GT(records[t], 100u) << "thread " << t << ": too few records to split blocks";
        EXPECT_EQ(memos[t], "") << "thread " << t;
    }
}

TEST_F(Threads, LockedIncrementsFromFourThreadsAllCount) {
    const std::string table = path("SOAK");
    fill_table(table);
    constexpr int kIterations = 150;
    std::vector<int> status(kThreads, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w)
        threads.emplace_back([&, w] { status[w] = worker(table, w, kIterations); });
    for (std::thread& th : threads) th.join();
    for (int w = 0; w < kThreads; ++w) EXPECT_EQ(status[w], 0) << "worker " << w;
    expect_every_increment(table, kThreads * kIterations);
}

// The error state is each thread's own: a failure in one thread leaves the
// other's DBERRORNO() as its own last open left it.
TEST_F(Threads, EachThreadReadsItsOwnErrorCode) {
    const std::string table = path("SHARE");
    fill_table(table);
    std::atomic<int> step{0};
    int16_t seen_after_other_failed = 1;
    std::thread ok([&] {
        dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READ | DB_DENY_NONE);
        step = 1;
        while (step != 2) std::this_thread::yield();
        seen_after_other_failed = DBERRORNO();
        DBCLOSE(db);
    });
    std::thread failing([&] {
        while (step != 1) std::this_thread::yield();
        EXPECT_EQ(DBSOPEN(path("MISSING").c_str(), nullptr, DB_READ), nullptr);
        EXPECT_EQ(DBERRORNO(), DB_ERR_DBF);
        step = 2;
    });
    ok.join();
    failing.join();
    EXPECT_EQ(seen_after_other_failed, 0);
}

// A handle that denies writing keeps every other handle of the process from
// writing, as it keeps other processes; readers are welcome; closing lifts it.
TEST_F(Threads, SharingModesBindHandlesOfOneProcess) {
    const std::string table = path("SHARE");
    fill_table(table);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(db, nullptr);
    auto opens_in_thread = [&](int16_t mode) {
        bool opened = false;
        int16_t code = 0;
        std::thread([&] {
            dBASE3* other = DBSOPEN(table.c_str(), kIndexes, mode);
            opened = other != nullptr;
            code = DBERRORNO();
            DBCLOSE(other);
        }).join();
        return opened ? int16_t{0} : code;
    };
    EXPECT_EQ(opens_in_thread(DB_READWRITE), DB_ERR_DBF) << "a second writer is refused";
    EXPECT_EQ(opens_in_thread(DB_READ | DB_DENY_NONE), 0) << "readers are welcome";
    DBCLOSE(db);
    EXPECT_EQ(opens_in_thread(DB_READWRITE), 0) << "closing lifts the refusal";
}

#ifndef _WIN32  // Windows decides sharing and locks in one step of its own
// Threads that open one table denying all others at the same moment: each
// round lets one of them in. (Asking whether another open holds a mark and
// placing one's own are two steps; threads must not both pass between them.)
TEST_F(Threads, RacingExclusiveOpensAdmitOneAtATime) {
    const std::string table = path("EXCL");
    const char* const fields[] = {"ID", "C4", nullptr};
    DBCLOSE(DBCREAT(table.c_str(), fields, nullptr));
    constexpr int kRacers = 8;
    constexpr int kRounds = 100;
    int crowded_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> admitted{0};
        std::barrier start(kRacers);
        std::barrier opened(kRacers);
        std::vector<std::thread> racers;
        for (int r = 0; r < kRacers; ++r)
            racers.emplace_back([&] {
                start.arrive_and_wait();
                dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_OPEN_EXCLUSIVE);
                if (db) ++admitted;
                opened.arrive_and_wait();  // every handle is held until all have tried
                DBCLOSE(db);
            });
        for (std::thread& th : racers) th.join();
        EXPECT_GE(admitted.load(), 1) << "round " << round << ": a table nobody holds is refused";
        if (admitted.load() > 1) ++crowded_rounds;
    }
    EXPECT_EQ(crowded_rounds, 0) << "rounds in which several exclusive opens held the table";
}

// Read-only handles racing for one record's lock: the lock is each one's
// alone all the same, as it is between writers.
TEST_F(Threads, RacingLocksOfReadOnlyHandlesAdmitOneAtATime) {
    const std::string table = path("LOCKS");
    fill_table(table);
    constexpr int kRacers = 8;
    constexpr int kRounds = 100;
    int crowded_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> locked{0};
        std::barrier start(kRacers);
        std::barrier tried(kRacers);
        std::vector<std::thread> racers;
        for (int r = 0; r < kRacers; ++r)
            racers.emplace_back([&] {
                dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_OPEN_READ);
                std::vector<char> rec(db ? static_cast<size_t>(DBRECLEN(db)) : 1);
                bool ready = db && DBREADREC(db, 1, rec.data()) == 0;
                start.arrive_and_wait();
                if (ready && DBLOCK(db) == 0) ++locked;
                tried.arrive_and_wait();  // every lock is held until all have tried
                DBCLOSE(db);
            });
        for (std::thread& th : racers) th.join();
        EXPECT_GE(locked.load(), 1) << "round " << round << ": a record nobody holds cannot be locked";
        if (locked.load() > 1) ++crowded_rounds;
    }
    EXPECT_EQ(crowded_rounds, 0) << "rounds in which several handles held the record's lock";
}
#endif

}  // namespace
}  // namespace tabulo
