// Walks and lookups of the shared mode run without the step lock while the
// files' change counters stay as the handle last took them: readers that
// spin through lookups and walks while another process changes keys and
// appends never meet a record or an index entry of two states, most of
// their steps taking no lock; a host that gives no view of a file leaves
// every step locked and its answers as fresh; and a writing step that is
// undone moves the counters on, so that an unlocked reader that read its
// writes cannot take the undone step for no change at all.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/fault_host.h"
#include "host/host.h"
#include "tabulo/tabulo.h"
#include "shared_records.h"
#include "tempdir.h"

namespace tabulo {
namespace {

using test::sum_of;
using test::field;

class SharedReaders : public test::TempDirTest {};

const char* const kFields[] = {"ID", "C8", "VAL", "N6", "SUM", "C8", nullptr};
const char* const kIndexes[] = {"IDS", "ID", "C8U", nullptr, nullptr, nullptr};
constexpr int kRecords = 200;
constexpr int kHot = 4;  // the records the writer keeps changing

std::string key_of(char letter, int r) {
    char id[16];
    std::snprintf(id, sizeof id, "%c%04d", letter, r);
    return id;
}

int16_t fill(dBASE3* db, std::vector<char>& rec, const std::string& id, int val) {
    if (int16_t rc = DBSETDATA(db, rec.data(), "ID", id.c_str())) return rc;
    if (int16_t rc = DBSETDATA(db, rec.data(), "VAL", std::to_string(val).c_str())) return rc;
    return DBSETDATA(db, rec.data(), "SUM", sum_of(id, val).c_str());
}

// "" when the record is whole: its SUM agrees with its ID and VAL.
std::string whole(dBASE3* db, const char* rec) {
    const std::string id = field(db, rec, "ID");
    return field(db, rec, "SUM") == sum_of(id, std::atoi(field(db, rec, "VAL").c_str())) ? "" : "half-made " + id;
}

void make_table(const std::string& table) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int r = 0; r < kRecords; ++r) {
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(fill(db, rec, key_of('A', r), 0), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(db);
}

// Shared step locks taken by this thread: the steps that did not run unlocked.
thread_local int64_t t_shared_locks = 0;
int16_t counting_step_lock(int16_t h, int16_t kind, int32_t timeout_ms) {
    if (kind == 1) ++t_shared_locks;
    return host::posix().step_lock(h, kind, timeout_ms);
}
host::Ops counting_host() {
    host::Ops t = host::posix();
    t.step_lock = counting_step_lock;
    return t;
}

// The writer: moves the key of one of the first kHot records between A and
// B (the index entry leaves one place for another) with a new VAL and SUM,
// and now and then appends.
int write_work(const std::string& table, int rounds) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    if (!db) return 2;
    DBSETTIMEOUT(db, 15000);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<char> letter(kRecords, 'A');
    for (int i = 0; i < rounds; ++i) {
        const int r = i % kHot;
        std::string key = key_of(letter[static_cast<size_t>(r)], r);
        if (DBREADIDX(db, "IDS", key.data(), rec.data()) != 0) return 3;
        letter[static_cast<size_t>(r)] = letter[static_cast<size_t>(r)] == 'A' ? 'B' : 'A';
        if (fill(db, rec, key_of(letter[static_cast<size_t>(r)], r), i + 1) != 0) return 4;
        if (DBMODIFY(db, rec.data()) != 0) return 5;
        if (i % 10 == 0) {
            std::fill(rec.begin(), rec.end(), ' ');
            if (fill(db, rec, key_of('C', i / 10), i) != 0 || DBWRITE(db, rec.data()) != 0) return 6;
        }
    }
    DBCLOSE(db);
    return 0;
}

struct ReadTally {
    std::string problem;
    int64_t steps = 0;   // walk and lookup steps taken
    int64_t locked = 0;  // of them, under the lock (shared locks taken)
};

// Walks IDS through one handle and, at every record, looks up both places
// of each key the writer is moving through another: a walk gives whole records
// in ascending key order, and a lookup that finds its key gives a whole
// record with that ID.
ReadTally read_work(const std::string& table, const std::atomic<bool>& stop) {
    ReadTally t;
    dBASE3* walker = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    dBASE3* finder = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    if (!walker || !finder) return {"open: " + std::to_string(DBERRORNO())};
    DBSETTIMEOUT(walker, 15000);
    DBSETTIMEOUT(finder, 15000);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(walker)));
    std::vector<char> found(rec.size());
    t_shared_locks = 0;
    while (!stop.load() && t.problem.empty()) {
        std::string before;
        int16_t rc = DBREADFIRST(walker, "IDS", rec.data());
        for (; rc == 0 && t.problem.empty(); rc = DBREADNEXT(walker, rec.data())) {
            ++t.steps;
            const std::string id = field(walker, rec.data(), "ID");
            t.problem = whole(walker, rec.data());
            if (t.problem.empty() && id <= before) t.problem = "walk: " + id + " after " + before;
            before = id;
            for (int k = 0; k < 2 * kHot && t.problem.empty(); ++k) {
                std::string key = key_of(k % 2 ? 'B' : 'A', k / 2);
                const std::string wanted = key;
                int16_t f = DBREADIDX(finder, "IDS", key.data(), found.data());
                ++t.steps;
                if (f == 0 && field(finder, found.data(), "ID") != wanted)
                    t.problem = "lookup of " + wanted + " gave " + field(finder, found.data(), "ID");
                else if (f == 0) t.problem = whole(finder, found.data());
                else if (f != DB_ERR_NOMATCH && f != DB_ERR_EOF) t.problem = "lookup ended with " + std::to_string(f);
            }
        }
        if (t.problem.empty() && rc != DB_ERR_EOF) t.problem = "walk ended with " + std::to_string(rc);
    }
    t.locked = t_shared_locks;
    DBCLOSE(finder);
    DBCLOSE(walker);
    return t;
}

TEST_F(SharedReaders, UnlockedReadersNeverSeeAStepHalfMade) {
    const std::string table = path("SPIN");
    make_table(table);
    const host::Ops counting = counting_host();
    const host::Ops* previous = host::install(&counting);
    pid_t pid = fork();
    if (pid == 0) _exit(write_work(table, 4000));
    ASSERT_GT(pid, 0);
    std::atomic<bool> stop{false};
    std::vector<ReadTally> tallies(2);
    std::vector<std::thread> readers;
    for (size_t r = 0; r < tallies.size(); ++r) readers.emplace_back([&, r] { tallies[r] = read_work(table, stop); });
    int status = 0;
    waitpid(pid, &status, 0);
    stop = true;
    for (std::thread& t : readers) t.join();
    host::install(previous);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
    for (const ReadTally& t : tallies) {
        EXPECT_EQ(t.problem, "");
        EXPECT_GT(t.steps, 1000) << "the readers read while the writer wrote";
        EXPECT_LT(t.locked, t.steps) << "some steps ran without the lock";
        EXPECT_GT(t.locked, 0) << "some steps met the writer's changes and were taken under the lock";
    }
}

// A host whose next read of one file first lets another thread change the
// table: the unlocked step that makes the read has taken its index blocks
// before the change and gets the record after it.
struct Interleave {
    static inline std::atomic<int> armed_fd{-1};
    static inline void (*change)() = nullptr;
    static int32_t read(int16_t h, void* buf, int32_t n) {
        int expected = h;
        if (armed_fd.compare_exchange_strong(expected, -1)) std::thread(change).join();
        return host::posix().read(h, buf, n);
    }
};

std::string g_table;

// Moves A0003 to B0003, as another process would, through a handle of its own.
void move_a3() {
    dBASE3* db = DBSOPEN(g_table.c_str(), kIndexes, DB_OPEN_SHARED);
    if (!db) return;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::string key = key_of('A', 3);
    if (DBREADIDX(db, "IDS", key.data(), rec.data()) == 0 && fill(db, rec, key_of('B', 3), 1) == 0)
        DBMODIFY(db, rec.data());
    DBCLOSE(db);
}

// A step during which a writer changed the table is taken again under the
// lock: a lookup of the key the writer moved away finds it gone, and a walk
// does not give the moved record in its old place.
TEST_F(SharedReaders, AStepThatMeetsAWriteIsTakenAgainUnderTheLock) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "lookup");
        g_table = path(walk ? "WALK" : "SEEK");
        make_table(g_table);
        dBASE3* reader = DBSOPEN(g_table.c_str(), kIndexes, DB_OPEN_READ);
        ASSERT_NE(reader, nullptr);
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(reader)));
        // The blocks of the path to A0003 in the reader's cache.
        std::string key = key_of('A', 2);
        ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0);
        host::Ops interleaved = counting_host();
        interleaved.read = Interleave::read;
        const host::Ops* previous = host::install(&interleaved);
        Interleave::change = move_a3;
        Interleave::armed_fd = reader->dbf->fd;
        t_shared_locks = 0;
        key = key_of('A', 3);
        int16_t rc = walk ? DBREADNEXT(reader, rec.data()) : DBREADIDX(reader, "IDS", key.data(), rec.data());
        host::install(previous);
        EXPECT_EQ(Interleave::armed_fd.load(), -1) << "the step read the record";
        EXPECT_EQ(t_shared_locks, 1) << "and was taken again under the lock";
        if (walk) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(field(reader, rec.data(), "ID"), key_of('A', 4)) << "the walk goes on past the moved record";
        } else {
            EXPECT_EQ(rc, DB_ERR_NOMATCH) << "A0003 is gone";
            EXPECT_NE(field(reader, rec.data(), "ID"), key_of('A', 3));
        }
        EXPECT_EQ(whole(reader, rec.data()), "");
        DBCLOSE(reader);
    }
}

// With a view of each file, a lookup, a read by number and the count on a
// table nobody changes take no lock; without one (the host refuses it)
// every step is locked. Either way the reader sees another handle's change
// at its next step.
TEST_F(SharedReaders, AViewTheHostRefusesLeavesEveryStepLocked) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "view refused" : "view given");
        const std::string table = path(refused ? "NOVIEW" : "VIEW");
        make_table(table);
        const host::Ops counting = counting_host();
        host::FaultHost::Scope faults(&counting);
        if (refused) host::FaultHost::plan({host::bit(host::Call::map_head), 1, true});
        dBASE3* reader = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
        dBASE3* writer = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(writer, nullptr);
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(reader)));
        std::string first = key_of('A', 0);
        ASSERT_EQ(DBREADIDX(reader, "IDS", first.data(), rec.data()), 0) << "the handle's first step";
        t_shared_locks = 0;
        for (int r = 0; r < 50; ++r) {
            std::string key = key_of('A', r);
            ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0);
            EXPECT_EQ(field(reader, rec.data(), "ID"), key);
        }
        EXPECT_EQ(DBRECCOUNT(reader), kRecords);
        ASSERT_EQ(DBREADREC(reader, 8, rec.data()), 0);
        EXPECT_EQ(field(reader, rec.data(), "ID"), key_of('A', 7));
        EXPECT_EQ(t_shared_locks, refused ? 52 : 0);
        EXPECT_EQ(host::FaultHost::injected(), refused);

        std::string key = key_of('A', 7);
        ASSERT_EQ(DBREADIDX(writer, "IDS", key.data(), rec.data()), 0);
        ASSERT_EQ(fill(writer, rec, key_of('B', 7), 9), 0);
        ASSERT_EQ(DBMODIFY(writer, rec.data()), 0);
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(fill(writer, rec, key_of('A', 7), 10), 0);
        ASSERT_EQ(DBWRITE(writer, rec.data()), 0);

        EXPECT_EQ(DBRECCOUNT(reader), kRecords + 1) << "the count takes the append";
        ASSERT_EQ(DBREADREC(reader, 8, rec.data()), 0);
        EXPECT_EQ(field(reader, rec.data(), "ID"), key_of('B', 7)) << "record 8 as the writer left it";
        key = key_of('B', 7);
        ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0) << "the moved key";
        EXPECT_EQ(field(reader, rec.data(), "VAL"), "9");
        key = key_of('A', 7);
        ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0) << "the new record";
        EXPECT_EQ(field(reader, rec.data(), "VAL"), "10");
        int walked = 0;
        for (int16_t rc = DBREADFIRST(reader, "IDS", rec.data()); rc == 0; rc = DBREADNEXT(reader, rec.data())) ++walked;
        EXPECT_EQ(walked, kRecords + 1);
        // The writer's own changes leave its counters as the files hold them.
        t_shared_locks = 0;
        key = key_of('B', 7);
        ASSERT_EQ(DBREADIDX(writer, "IDS", key.data(), rec.data()), 0);
        EXPECT_EQ(field(writer, rec.data(), "VAL"), "9");
        EXPECT_EQ(t_shared_locks, refused ? 1 : 0) << "the writer's lookup after its own change";
        DBCLOSE(writer);
        DBCLOSE(reader);
    }
}

// A file a shared handle has a view of is not cut to nothing by a creat
// (an index made again, a table created over it): the view's page would be
// gone, and the handle's next walk would fault. Once the handle closes, it is.
TEST_F(SharedReaders, AFileWithAViewIsNotCutUnderIt) {
    const std::string table = path("CUT");
    make_table(table);
    dBASE3* reader = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_NE(reader, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(reader)));
    std::string key = key_of('A', 5);
    ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0);
    for (const char* file : {"CUT.DBF", "IDS.NDX"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> before = test::read_file(path(file));
        EXPECT_EQ(host::ops().creat(path(file).c_str(), 0x180), -1) << "refused while the view lasts";
        EXPECT_EQ(test::read_file(path(file)), before);
    }
    key = key_of('A', 6);
    ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0);
    EXPECT_EQ(field(reader, rec.data(), "ID"), key);
    DBCLOSE(reader);
    int16_t h = host::ops().creat(path("IDS.NDX").c_str(), 0x180);
    EXPECT_GE(h, 0) << "the view left with its handle";
    if (h >= 0) host::ops().close(h);
}

uint32_t counter_at(const std::string& file, size_t at) {
    std::vector<uint8_t> b = test::read_file(file);
    if (b.size() < at + 4) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

// A writing step whose end fails is undone: its blocks get their old
// bytes back, but its counters go on to a new even value, never back to
// the one before the step, which a reader that ran unlocked through the
// step's writes would take for no change. The files mean what they meant.
TEST_F(SharedReaders, AnUndoneStepMovesTheCountersOn) {
    int undone = 0;
    for (int64_t fail_at = 1; fail_at < 40; ++fail_at) {
        SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
        const std::string name = "U" + std::to_string(fail_at);
        const std::string table = path(name);
        make_table(table);
        dBASE3* reader = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
        dBASE3* writer = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(writer, nullptr);
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(writer)));
        std::string key = key_of('A', 3);
        ASSERT_EQ(DBREADIDX(reader, "IDS", key.data(), rec.data()), 0);
        ASSERT_EQ(DBREADIDX(writer, "IDS", key.data(), rec.data()), 0);
        ASSERT_EQ(fill(writer, rec, key_of('B', 3), 5), 0);
        const uint32_t table_before = counter_at(path(name + ".DBF"), 20);
        const uint32_t index_before = counter_at(path("IDS.NDX"), 128);
        int16_t rc = 0;
        bool injected = false;
        {
            host::FaultHost::Scope faults;
            host::FaultHost::plan({host::bit(host::Call::write), fail_at});
            rc = DBMODIFY(writer, rec.data());
            injected = host::FaultHost::injected();
        }
        const uint32_t table_after = counter_at(path(name + ".DBF"), 20);
        const uint32_t index_after = counter_at(path("IDS.NDX"), 128);
        EXPECT_EQ(table_after % 2, 0u);
        EXPECT_EQ(index_after % 2, 0u);
        if (!injected) {
            EXPECT_EQ(rc, 0);
            DBCLOSE(writer);
            DBCLOSE(reader);
            break;
        }
        // From the second write on, the step had raised a counter and written.
        if (rc != 0 && fail_at > 1) {
            ++undone;
            EXPECT_TRUE(table_after != table_before || index_after != index_before)
                << "counters " << table_before << " " << index_before << " came back";
            key = key_of('A', 3);
            int16_t f = DBREADIDX(reader, "IDS", key.data(), rec.data());
            if (f == 0) {
                EXPECT_EQ(whole(reader, rec.data()), "");
            }
        }
        DBCLOSE(writer);
        DBCLOSE(reader);
    }
    EXPECT_GT(undone, 0) << "some failure made a step undo itself";
}

// The counters a record write of a step meets in the table's header.
struct MidStep {
    static inline int table_fd = -1;
    static inline int32_t record_length = 0;
    static inline std::vector<uint32_t> seen;
    static int32_t write(int16_t h, const void* buf, int32_t n) {
        if (h == table_fd && n == record_length) {
            uint8_t b[4] = {};
            if (::pread(h, b, 4, 20) == 4)
                seen.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        }
        return host::posix().write(h, buf, n);
    }
};

// A writer killed within a step leaves the table's counter odd; the next
// writer's step must still hold it odd while it writes records (and leave
// it even), else a reader comparing the counter before and after takes the
// records it writes for a state at rest. Near the wrap too.
TEST_F(SharedReaders, AStepHoldsTheCounterOddWhateverADeadWriterLeft) {
    for (uint32_t left : {6u, 7u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE("counter left at " + std::to_string(left));
        const std::string name = "ODD" + std::to_string(left % 16);
        const std::string table = path(name);
        make_table(table);
        {
            std::vector<uint8_t> b = test::read_file(path(name + ".DBF"));
            for (size_t i = 0; i < 4; ++i) b[20 + i] = static_cast<uint8_t>(left >> (8 * i));
            test::write_file(path(name + ".DBF"), b);
        }
        dBASE3* writer = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
        ASSERT_NE(writer, nullptr);
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(writer)));
        ASSERT_EQ(DBREADREC(writer, 5, rec.data()), 0);
        ASSERT_EQ(fill(writer, rec, key_of('A', 4), 1), 0);
        host::Ops hooked = host::posix();
        hooked.write = MidStep::write;
        MidStep::table_fd = writer->dbf->fd;
        MidStep::record_length = DBRECLEN(writer);
        MidStep::seen.clear();
        const host::Ops* previous = host::install(&hooked);
        const int16_t rc = DBMODIFY(writer, rec.data());
        host::install(previous);
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(MidStep::seen.size(), 1u);
        EXPECT_EQ(MidStep::seen[0] % 2, 1u) << "while the record is written: " << MidStep::seen[0];
        const uint32_t after = counter_at(path(name + ".DBF"), 20);
        EXPECT_EQ(after % 2, 0u) << after;
        EXPECT_NE(after, left);
        DBCLOSE(writer);
    }
}

}  // namespace
}  // namespace tabulo
