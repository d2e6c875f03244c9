// A writer killed before each file-changing host call of one change in turn
// (a write, a cut or a creation of any of its files), and at random moments
// of a run of changes: afterwards each index of the table is refused at its
// next open as left open (-93), or holds exactly the entries the table's
// records call for, in order and each found by a search. Each index is
// opened alone, so that one refused hides nothing of another. The changes
// are swept through the flat functions and through the class. A table that
// says it was closed names no memo past the memo file's counter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "host/fault_host.h"
#include "tabulo/db3.h"
#include "tempdir.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;
using host::bit;
using host::Call;

const char* const kFields[] = {"ID", "C6", "NAME", "C10", "NOTE", "M", nullptr};
const char* const kIndexes[] = {"NAME", "NAME", "C10", "ID", "ID", "C6", nullptr, nullptr, nullptr};
const char* const kTags[] = {"NAME", "ID"};
const char* const kFiles[] = {"T.DBF", "T.DBT", "NAME.NDX", "ID.NDX"};
constexpr int kRecords = 300;  // several leaves per index: a key moves between blocks
constexpr uint32_t kChanging = bit(Call::write) | bit(Call::truncate) | bit(Call::creat);

std::string id_of(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "R%05d", n);
    return buf;
}

// Names spread over the key order; "omega" sorts after all of them.
std::string name_of(int n) { return "K" + std::to_string((n * 37) % kRecords + 1000); }

std::vector<char> record_of(dBASE3* db, int n) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    DBSETDATA(db, rec.data(), "ID", id_of(n).c_str());
    DBSETDATA(db, rec.data(), "NAME", name_of(n).c_str());
    return rec;
}

// The current record becomes record n, read through the ID index.
bool go_to(dBASE3* db, int n, std::vector<char>& rec) {
    std::string id = id_of(n);
    return DBREADIDX(db, "ID", id.data(), rec.data()) == 0;
}

// One change of a key field, as the front ends make it.
struct Change {
    const char* name;
    std::function<int16_t(dBASE3*, std::vector<char>&)> run;  // rec holds record 5
    // DBREWRITE leaves the indexes as they were, out of step with the new
    // key once the close clears their marks: its sweep ends before the close.
    bool closes = true;
};

const Change kChanges[] = {
    {"DBMODIFY of NAME",
     [](dBASE3* db, std::vector<char>& rec) {
         DBSETDATA(db, rec.data(), "NAME", "omega");
         return DBMODIFY(db, rec.data());
     }},
    {"DBREWRITE of NAME",
     [](dBASE3* db, std::vector<char>& rec) {
         DBSETDATA(db, rec.data(), "NAME", "omega");
         return DBREWRITE(db, rec.data());
     },
     false},
    {"DBMODIFY of NAME and a memo",
     [](dBASE3* db, std::vector<char>& rec) {
         DBSETDATA(db, rec.data(), "NAME", "omega");
         DBSETDATA(db, rec.data(), "NOTE", std::string(700, 'm').c_str());
         return DBMODIFY(db, rec.data());
     }},
    {"DBWRITE",
     [](dBASE3* db, std::vector<char>& rec) {
         rec = record_of(db, kRecords + 1);
         DBSETDATA(db, rec.data(), "NAME", "omega");
         return DBWRITE(db, rec.data());
     }},
    {"DBERASE",
     [](dBASE3* db, std::vector<char>& rec) { return DBERASE(db, rec.data()); }},
};

// The records marked deleted: here only DBERASE deletes, which takes the
// keys out too.
std::vector<int32_t> erased(dBASE3* db) {
    std::vector<int32_t> out;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int32_t n = 1; n <= DBRECCOUNT(db); ++n)
        if (DBREADREC(db, n, rec.data()) == DB_ERR_DELETED) out.push_back(n);
    return out;
}

class KillPoint : public test::TempDirTest {
protected:
    std::string table() const { return path("T"); }

    void SetUp() override {
        dBASE3* db = DBCREAT(table().c_str(), kFields, kIndexes);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        for (int n = 1; n <= kRecords; ++n) ASSERT_EQ(DBWRITE(db, record_of(db, n).data()), 0);
        DBCLOSE(db);
        fs::create_directory(path("pristine"));
        for (const char* f : kFiles) fs::copy_file(path(f), path("pristine/") + f);
    }

    void restore() {
        for (const char* f : kFiles) fs::copy_file(path("pristine/") + f, path(f), fs::copy_options::overwrite_existing);
    }

    // Each index alone: refused as left open (counted in *refused), or in
    // step with the table.
    void expect_each_index_refused_or_in_step(int* refused) {
        for (const char* tag : kTags) {
            SCOPED_TRACE(tag);
            const char* one[] = {tag, tag, "C10", nullptr, nullptr, nullptr};
            dBASE3* db = DBSOPEN(table().c_str(), one, DB_READ);
            if (!db) {
                EXPECT_EQ(DBERRORNO(), DB_ERR_NDX) << "an open refused for another reason";
                ++*refused;
                continue;
            }
            NDX* ndx = db->ip[0].ndx;
            int16_t end = 0;
            std::vector<test::Entry> held = test::index_entries(ndx, &end);
            EXPECT_EQ(end, DB_ERR_EOF) << "the walk of the index ended early";
            std::vector<test::Entry> wanted = test::expected_entries(db->dbf, ndx, erased(db));
            EXPECT_TRUE(held == wanted) << held.size() << " entries held, " << wanted.size()
                                        << " called for by the records, or other keys";
            EXPECT_TRUE(test::every_key_found(ndx, held));
            EXPECT_TRUE(test::index_sound(ndx, DBRECCOUNT(db)));
            DBCLOSE(db);
        }
    }

    // Sweeps one change: a child making it (change(at) makes it and closes)
    // ends before its first, second, ... file-changing call, until one runs
    // to its end; after each, every index is refused or in step, and memos
    // are counted unless the table is marked.
    void sweep(const char* name, const std::function<void(int64_t at)>& change);
};

// A table that does not carry the mark of a writer that never closed it
// names no memo block at or past the memo file's counter: the next memo
// written would go there.
void expect_memos_counted_unless_marked(const std::string& table) {
    std::vector<uint8_t> t = test::read_file(table + ".DBF"), m = test::read_file(table + ".DBT");
    ASSERT_GE(t.size(), 32u);
    ASSERT_GE(m.size(), 4u);
    if (t[30] == 1) return;
    const size_t header = t[8] | t[9] << 8, length = t[10] | t[11] << 8;
    const uint32_t count = t[4] | t[5] << 8 | t[6] << 16 | static_cast<uint32_t>(t[7]) << 24;
    const long counter = m[0] | m[1] << 8 | m[2] << 16 | static_cast<long>(m[3]) << 24;
    constexpr size_t kNoteAt = 1 + 6 + 10;  // after the flag, ID and NAME
    for (size_t n = 0; n < count && header + (n + 1) * length <= t.size(); ++n) {
        std::string digits(reinterpret_cast<const char*>(&t[header + n * length + kNoteAt]), 10);
        EXPECT_LT(std::atol(digits.c_str()), counter) << "record " << n + 1 << " names a memo past the counter";
    }
}

// The child: opens the table with its indexes, goes to record 5, makes the
// change and closes, the host ending the process before the kill_at-th
// file-changing call from the change on. Status 0 when it got to the end.
[[noreturn]] void change_and_close(const std::string& table, const Change& change, int64_t kill_at) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_EXCLUSIVE);
    if (!db) _exit(10);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    if (!go_to(db, 5, rec)) _exit(11);
    host::FaultHost::Scope scope;
    host::FaultHost::plan({kChanging, kill_at, false, false, true});
    if (change.run(db, rec) != 0) _exit(12);
    if (change.closes) DBCLOSE(db);
    _exit(0);
}

// The same changes through the class, on its own record buffer.
struct ClassChange {
    const char* name;
    std::function<int16_t(DB3&)> run;  // the buffer holds record 5
    bool closes = true;
};

const ClassChange kClassChanges[] = {
    {"DB3::Modify of NAME",
     [](DB3& db) {
         db.SetData("NAME", "omega");
         return db.Modify();
     }},
    {"DB3::Rewrite of NAME",
     [](DB3& db) {
         db.SetData("NAME", "omega");
         return db.Rewrite();
     },
     false},
    {"DB3::Write",
     [](DB3& db) {
         db.SetData("ID", id_of(kRecords + 1).c_str());
         db.SetData("NAME", "omega");
         return db.Write();
     }},
    {"DB3::Erase", [](DB3& db) { return db.Erase(); }},
};

[[noreturn]] void change_and_close_through_the_class(const std::string& table, const ClassChange& change,
                                                     int64_t kill_at) {
    DB3 db(table.c_str(), kIndexes, DB_OPEN_EXCLUSIVE);
    if (!db) _exit(10);
    std::string id = id_of(5);
    if (db.ReadIndex("ID", id.data()) != 0) _exit(11);
    host::FaultHost::Scope scope;
    host::FaultHost::plan({kChanging, kill_at, false, false, true});
    if (change.run(db) != 0) _exit(12);
    if (change.closes) db.Close();
    _exit(0);
}

int run_child(const std::function<void()>& child) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) child();
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void KillPoint::sweep(const char* name, const std::function<void(int64_t at)>& change) {
    SCOPED_TRACE(name);
    int points = 0, refused = 0;
    for (int64_t at = 1;; ++at) {
        SCOPED_TRACE("ended before file-changing call " + std::to_string(at));
        restore();
        int status = run_child([&] { change(at); });
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        if (WEXITSTATUS(status) == 0) break;  // the change and the close made fewer calls
        ASSERT_EQ(WEXITSTATUS(status), host::kEndedStatus);
        ++points;
        expect_each_index_refused_or_in_step(&refused);
        expect_memos_counted_unless_marked(table());
        ASSERT_FALSE(HasFailure());
        ASSERT_LT(at, 1000) << "the sweep does not end";
    }
    // The record's write and the indexes' marks and blocks all lie in
    // the sweep: a sweep with no refusal met no index change at all.
    EXPECT_GE(points, 3);
    EXPECT_GT(refused, 0);
    std::printf("%s: %d kill points, %d refused opens of an index\n", name, points, refused);
}

TEST_F(KillPoint, AKillBeforeAnyWriteOfAChangeLeavesEachIndexRefusedOrInStep) {
    for (const Change& change : kChanges)
        sweep(change.name, [&](int64_t at) { change_and_close(table(), change, at); });
}

TEST_F(KillPoint, AKillBeforeAnyWriteOfAChangeThroughTheClassLeavesEachIndexRefusedOrInStep) {
    for (const ClassChange& change : kClassChanges)
        sweep(change.name, [&](int64_t at) { change_and_close_through_the_class(table(), change, at); });
}

// The child: changes the NAME of records picked at random, appends a record
// now and then and makes a checkpoint every so often, until it is killed.
[[noreturn]] void change_until_killed(const std::string& table, unsigned seed) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_EXCLUSIVE);
    if (!db) _exit(10);
    std::mt19937 random(seed);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int i = 0;; ++i) {
        if (i % 10 == 9) {
            rec = record_of(db, kRecords + 1 + i);
            if (DBWRITE(db, rec.data()) != 0) _exit(14);
            continue;
        }
        if (!go_to(db, static_cast<int>(random() % kRecords) + 1, rec)) _exit(11);
        DBSETDATA(db, rec.data(), "NAME", ("N" + std::to_string(random() % 100000)).c_str());
        if (DBMODIFY(db, rec.data()) != 0) _exit(12);
        if (i % 50 == 49 && NDXFLUSH(db) != 0) _exit(13);
    }
}

TEST_F(KillPoint, AKillAtARandomMomentLeavesEachIndexRefusedOrInStep) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        restore();
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) change_until_killed(table(), static_cast<unsigned>(random()));
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
        expect_each_index_refused_or_in_step(&refused);
        expect_memos_counted_unless_marked(table());
        ASSERT_FALSE(HasFailure());
    }
    std::printf("random kills: %d refused opens of an index in 20 rounds\n", refused);
}

}  // namespace
}  // namespace tabulo
