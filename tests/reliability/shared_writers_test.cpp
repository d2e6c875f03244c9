// Several programs writing one table at once in the shared mode: eight
// processes and four threads, each with a handle of its own, append, change
// (memo included) and erase records of one table with a unique and a plain
// index, half of them in transactions of ten records, while readers walk
// and look up; transactions rolled back, outgrowing their memory, or killed
// before their commit. Every acknowledged change is there
// exactly once afterwards, both indexes hold exactly the table's keys, and
// no reader met a record, a memo or a key order of two states.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "host/host.h"
#include "index/ndx.h"
#include "tabulo/tabulo.h"
#include "worker_processes.h"
#include "shared_records.h"
#include "tempdir.h"

namespace tabulo {
namespace {

using test::sum_of;
using test::field;
using test::id_of;
std::string memo_of(const std::string& id, int val) { return test::memo_of(id, val, 300, 280); }

class SharedWriters : public test::TempDirTest {};

constexpr int kProcesses = 8;
constexpr int kThreads = 4;
constexpr int kWriters = kProcesses + kThreads;
constexpr int kEach = 120;  // records each writer appends

const auto& kFields = test::kWritersFields;
const auto& kIndexes = test::kWritersIndexes;

// Sets the fields of a record for (id, val), its memo stored anew.
int16_t fill(dBASE3* db, std::vector<char>& rec, const std::string& id, int writer, int val) {
    std::string grp = "G" + std::to_string(writer % 5);
    if (int16_t rc = DBSETDATA(db, rec.data(), "ID", id.c_str())) return rc;
    if (int16_t rc = DBSETDATA(db, rec.data(), "GRP", grp.c_str())) return rc;
    if (int16_t rc = DBSETDATA(db, rec.data(), "VAL", std::to_string(val).c_str())) return rc;
    if (int16_t rc = DBSETDATA(db, rec.data(), "SUM", sum_of(id, val).c_str())) return rc;
    return DBSETDATA(db, rec.data(), "NOTES", memo_of(id, val).c_str());
}

// Record i of a writer ends with VAL 2 when i % 3 == 0 (changed twice),
// erased when i % 5 == 4, else as appended (VAL 0).
int final_val(int i) { return i % 3 == 0 ? 2 : 0; }
bool erased(int i) { return i % 5 == 4; }

// One writer's work; "" when every call answered 0.
std::string write_work(const std::string& table, int writer) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    if (!db) return "open: " + std::to_string(DBERRORNO());
    DBSETTIMEOUT(db, 15000);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::string problem;
    // Odd writers make each ten records' changes one transaction.
    const bool transactions = writer % 2 == 1;
    for (int i = 0; i < kEach && problem.empty(); ++i) {
        const std::string id = id_of(writer, i);
        if (transactions && i % 10 == 0)
            if (int16_t b = DBBEGIN(db); b != 0) problem = "begin " + id + ": " + std::to_string(b);
        std::fill(rec.begin(), rec.end(), ' ');
        if (int16_t rc = fill(db, rec, id, writer, 0); rc != 0) problem = "fill " + id + ": " + std::to_string(rc);
        else if (int16_t w = DBWRITE(db, rec.data()); w != 0)
            problem = "write " + id + ": " + std::to_string(w) + " (" + DBLASTERROR() + ")";
        // A record of its own is found at once, also among the others'.
        std::string key = id;
        for (int val = 1; problem.empty() && i % 3 == 0 && val <= 2; ++val) {
            if (int16_t rc = DBREADIDX(db, "IDS", key.data(), rec.data()); rc != 0)
                problem = "find " + id + ": " + std::to_string(rc);
            else if (int16_t f = fill(db, rec, id, writer, val); f != 0)
                problem = "fill " + id;
            else if (int16_t m = DBMODIFY(db, rec.data()); m != 0)
                problem = "modify " + id + ": " + std::to_string(m);
        }
        if (problem.empty() && erased(i)) {
            if (DBREADIDX(db, "IDS", key.data(), rec.data()) != 0) problem = "find to erase " + id;
            else if (int16_t e = DBERASE(db, rec.data()); e != 0) problem = "erase " + id + ": " + std::to_string(e);
        }
        if (problem.empty() && transactions && i % 10 == 9)
            if (int16_t c = DBCOMMIT(db); c != 0) problem = "commit " + id + ": " + std::to_string(c);
    }
    DBCLOSE(db);
    return problem;
}

// A writer in a process of its own: "N|table".
int writer_process(const std::string& arg) {
    const size_t bar = arg.find('|');
    const int writer = std::atoi(arg.substr(0, bar).c_str());
    std::string problem = write_work(arg.substr(bar + 1), writer);
    if (!problem.empty()) std::fprintf(stderr, "writer %d: %s\n", writer, problem.c_str());
    return problem.empty() ? 0 : 1;
}
const bool kWriterProcess = test::add_worker("shared-writer", writer_process);

// Waits until the file a worker makes when it is ready exists.
bool await_file(const std::string& file) {
    for (int i = 0; i < 20000; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void make_file(const std::string& file) {
    if (std::FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
}

// A reader until told to stop: walks IDS forwards and looks each record up
// by its key; "" when every record met was whole and keys ascended.
std::string read_work(const std::string& table, const std::atomic<bool>& stop, std::atomic<int>* seen) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    if (!db) return "open: " + std::to_string(DBERRORNO());
    DBSETTIMEOUT(db, 15000);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<char> memo(8192);
    std::string problem;
    while (!stop.load() && problem.empty()) {
        std::string before;
        int16_t rc = DBREADFIRST(db, "IDS", rec.data());
        for (int n = 0; rc == 0 && problem.empty(); ++n) {
            const std::string id = field(db, rec.data(), "ID");
            const int val = std::atoi(field(db, rec.data(), "VAL").c_str());
            int32_t len = DBGETMEMO(db, rec.data(), "NOTES", memo.data(), static_cast<int32_t>(memo.size()));
            if (id <= before) problem = "walk: " + id + " after " + before;
            else if (field(db, rec.data(), "SUM") != sum_of(id, val)) problem = "half-made record " + id;
            else if (len < 0 || std::string(memo.data(), static_cast<size_t>(len)) != memo_of(id, val))
                problem = "memo of " + id + " is another's";
            before = id;
            ++*seen;
            if (problem.empty() && n % 16 == 0) {
                std::vector<char> found(rec.size());
                std::string key = id;
                // A record its writer erases may go between the walk's step
                // and the lookup's: then, and only then, its key is not found.
                int w = 0, i = 0;
                const bool may_go = std::sscanf(id.c_str(), "W%2dR%4d", &w, &i) == 2 && erased(i);
                auto gone = [&](int16_t rc) { return may_go && (rc == DB_ERR_NOMATCH || rc == DB_ERR_EOF); };
                // Looked up from the walk's place, which the walk keeps.
                int16_t f = DBREADIDX(db, "IDS", key.data(), found.data());
                if (!gone(f) && (f != 0 || field(db, found.data(), "ID") != id))
                    problem = "lookup of " + id;
                else if (int16_t back = DBREADIDX(db, "IDS", key.data(), rec.data()); back != 0 && !gone(back))
                    problem = "walk place of " + id;
            }
            if (problem.empty()) rc = DBREADNEXT(db, rec.data());
        }
        if (problem.empty() && rc != DB_ERR_EOF && rc != -27) problem = "walk ended with " + std::to_string(rc);
    }
    DBCLOSE(db);
    return problem;
}

TEST_F(SharedWriters, EveryAcknowledgedChangeIsThereOnceAndNoReaderSawHalfASteps) {
    const std::string table = path("SHARED");
    dBASE3* made = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(made, nullptr) << DBERRORNO();
    DBCLOSE(made);

    std::vector<test::Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(test::spawn("shared-writer", std::to_string(p) + "|" + table));
        ASSERT_TRUE(children.back().started());
    }
    std::atomic<bool> stop{false};
    std::vector<std::string> read_problems(2);
    std::atomic<int> met[2] = {0, 0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] { read_problems[static_cast<size_t>(r)] = read_work(table, stop, &met[r]); });
    std::vector<std::string> write_problems(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] { write_problems[static_cast<size_t>(t)] = write_work(table, kProcesses + t); });
    for (std::thread& t : writers) t.join();
    for (test::Child& c : children) EXPECT_EQ(test::wait(c), 0) << "a writer process failed";
    // Records read while the writers wrote, not only after.
    const int met_meanwhile = met[0] + met[1];
    stop = true;
    for (std::thread& t : readers) t.join();
    for (const std::string& p : write_problems) EXPECT_EQ(p, "");
    for (const std::string& p : read_problems) EXPECT_EQ(p, "");
    EXPECT_GE(met_meanwhile, 1) << "the readers read while the writers wrote";

    // Afterwards: every record exactly once, as its writer left it.
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    const int32_t count = DBRECCOUNT(db);
    EXPECT_EQ(count, kWriters * kEach) << "each append counted once";
    std::vector<int> seen(static_cast<size_t>(kWriters * kEach), 0);
    std::vector<int32_t> erased_records;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<char> memo(8192);
    for (int32_t n = 1; n <= count; ++n) {
        int16_t rc = DBREADREC(db, n, rec.data());
        ASSERT_TRUE(rc == 0 || rc == DB_ERR_DELETED) << n;
        const std::string id = field(db, rec.data(), "ID");
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(id.c_str(), "W%2dR%4d", &w, &i), 2) << "record " << n << ": " << id;
        ASSERT_TRUE(w >= 0 && w < kWriters && i >= 0 && i < kEach) << id;
        ++seen[static_cast<size_t>(w * kEach + i)];
        const int val = std::atoi(field(db, rec.data(), "VAL").c_str());
        EXPECT_EQ(val, final_val(i)) << id;
        EXPECT_EQ(field(db, rec.data(), "SUM"), sum_of(id, val)) << id;
        int32_t len = DBGETMEMO(db, rec.data(), "NOTES", memo.data(), static_cast<int32_t>(memo.size()));
        EXPECT_EQ(len >= 0 ? std::string(memo.data(), static_cast<size_t>(len)) : "", memo_of(id, val)) << id;
        EXPECT_EQ(rc == DB_ERR_DELETED, erased(i)) << id;
        if (rc == DB_ERR_DELETED) erased_records.push_back(n);
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 1) << "record of " << id_of(static_cast<int>(k) / kEach, static_cast<int>(k) % kEach);
    for (int k = 0; k < 2; ++k) {
        NDX* ndx = db->ip[k].ndx;
        EXPECT_TRUE(test::index_sound(ndx, count)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx, erased_records))
            << db->ip[k].name << " holds exactly the live records' keys";
    }
    DBCLOSE(db);

    // The last writer's close cleared the marks: the files open clean.
    std::vector<uint8_t> header = test::read_file(path("SHARED.DBF"));
    ASSERT_GT(header.size(), 30u);
    EXPECT_EQ(header[30], 0) << "the table's mark";
    for (const char* f : {"IDS.NDX", "GRPS.NDX"}) {
        std::vector<uint8_t> block = test::read_file(path(f));
        ASSERT_GT(block.size(), 124u);
        EXPECT_EQ(block[124], 0) << f << "'s mark";
    }
}

// The mark of the table and of an index stays while another writer still
// has the files open: the first writer's close leaves it to the last.
TEST_F(SharedWriters, TheMarksStayUntilTheLastWriterCloses) {
    const std::string table = path("MARKS");
    dBASE3* first = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(first, nullptr);
    dBASE3* second = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(second, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(first)));
    for (auto [db, w] : {std::pair{first, 0}, std::pair{second, 1}}) {
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(fill(db, rec, id_of(w, 0), w, 0), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(first);
    EXPECT_EQ(test::read_file(path("MARKS.DBF"))[30], 1) << "the second writer is still at work";
    EXPECT_EQ(test::read_file(path("IDS.NDX"))[124], 1);
    EXPECT_EQ(DBRECCOUNT(second), 2);
    DBCLOSE(second);
    EXPECT_EQ(test::read_file(path("MARKS.DBF"))[30], 0);
    EXPECT_EQ(test::read_file(path("IDS.NDX"))[124], 0);
}

// A host that, once one descriptor is closed, lets another handle write.
// Armed on the table file, whose close gives the step lock up: whatever the
// closing handle wrote after it would undo the other handle's steps.
struct AtClose {
    static inline std::atomic<int> armed_fd{-1};
    static inline void (*work)() = nullptr;
    static int16_t close(int16_t h) {
        int16_t rc = host::posix().close(h);
        int expected = h;
        if (armed_fd.compare_exchange_strong(expected, -1)) work();
        return rc;
    }
};

dBASE3* g_other = nullptr;
constexpr int kGrowth = 120;  // appends that split the index's root

void other_appends() {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(g_other)));
    for (int i = 1; i <= kGrowth; ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        if (fill(g_other, rec, id_of(1, i), 1, 0) != 0 || DBWRITE(g_other, rec.data()) != 0) return;
    }
}

// A writer's close writes its indexes' headers within its step, before it
// gives the lock up: written after, they put back the root, next block and
// counter it knew over another writer's steps, whose keys were then lost and
// whose next appends met blocks past the index's end (-24).
TEST_F(SharedWriters, AClosingWriterLeavesTheIndexesAsTheOthersWroteThem) {
    const std::string table = path("CLOSING");
    dBASE3* made = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(made, nullptr);
    DBCLOSE(made);
    dBASE3* closing = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    g_other = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(closing, nullptr);
    ASSERT_NE(g_other, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(closing)));
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(fill(closing, rec, id_of(0, 0), 0, 0), 0);
    ASSERT_EQ(DBWRITE(closing, rec.data()), 0);
    host::Ops hooked = host::posix();
    hooked.close = AtClose::close;
    const host::Ops* previous = host::install(&hooked);
    AtClose::work = other_appends;
    AtClose::armed_fd = closing->dbf->fd;
    DBCLOSE(closing);
    host::install(previous);
    EXPECT_EQ(AtClose::armed_fd.load(), -1) << "the other writer wrote during the close";
    // The other writer goes on, and its keys are all found.
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(fill(g_other, rec, id_of(1, 0), 1, 0), 0);
    EXPECT_EQ(DBWRITE(g_other, rec.data()), 0) << DBLASTERROR();
    DBCLOSE(g_other);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_NE(db, nullptr);
    const int32_t count = DBRECCOUNT(db);
    EXPECT_EQ(count, kGrowth + 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(test::index_sound(db->ip[k].ndx, count)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(db->ip[k].ndx)),
                  test::expected_entries(db->dbf, db->ip[k].ndx, {}))
            << db->ip[k].name;
    }
    DBCLOSE(db);
}

// Takes the step lock of the table and holds it 600 ms, having made the
// file TABLE.held once it has it.
int hold_lock(const std::string& table) {
    const host::Ops& os = host::ops();
    int16_t h = os.open((table + ".DBF").c_str(), DB_OPEN_SHARED);
    if (h < 0 || os.step_lock(h, 2, 1000) != 0) return 2;
    make_file(table + ".held");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return 0;
}
const bool kLockHolder = test::add_worker("lock-holder", hold_lock);

// A step waits for the lock as long as its handle says, then answers -36
// and changes nothing.
TEST_F(SharedWriters, AStepThatCannotHaveTheLockInTimeIsRefused) {
    const std::string table = path("BUSY");
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBSETTIMEOUT(db, -1), DB_ERR_VALUE);
    ASSERT_EQ(DBSETTIMEOUT(db, 50), 0);
    // Another process holds the step lock for a while, as a writer in the
    // middle of a long step would.
    test::Child holder = test::spawn("lock-holder", table);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(await_file(table + ".held")) << "the other process has the lock";
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(fill(db, rec, "W00R0000", 0, 0), DB_ERR_BUSY) << "the memo needs the lock";
    EXPECT_EQ(DBWRITE(db, rec.data()), DB_ERR_BUSY);
    EXPECT_EQ(DBRECCOUNT(db), DB_ERR_BUSY);
    EXPECT_EQ(test::wait(holder), 0);
    ASSERT_EQ(DBSETTIMEOUT(db, 5000), 0);
    EXPECT_EQ(DBRECCOUNT(db), 0) << "the refused write changed nothing";
    ASSERT_EQ(fill(db, rec, "W00R0000", 0, 0), 0);
    EXPECT_EQ(DBWRITE(db, rec.data()), 0);
    EXPECT_EQ(DBRECCOUNT(db), 1);
    DBCLOSE(db);
}

// The bytes of the table, memo file and both indexes.
struct Files {
    std::vector<uint8_t> dbf, dbt, ids, grps;
    bool operator==(const Files&) const = default;
};

Files files_of(const std::string& dir_path, const std::string& name) {
    return {test::read_file(dir_path + name + ".DBF"), test::read_file(dir_path + name + ".DBT"),
            test::read_file(dir_path + "IDS.NDX"), test::read_file(dir_path + "GRPS.NDX")};
}

// The files mean what they meant: the indexes unchanged, the table as far
// as its header counts (a transaction appends past the count, where nobody
// reads), the memos the table names unchanged (a transaction's own memos go
// past them, their counter written first, named by no record counted).
void expect_same_meaning(const Files& before, const Files& now) {
    EXPECT_EQ(now.ids, before.ids);
    EXPECT_EQ(now.grps, before.grps);
    ASSERT_GE(now.dbf.size(), before.dbf.size());
    EXPECT_TRUE(std::equal(before.dbf.begin(), before.dbf.end(), now.dbf.begin())) << "the counted records";
    ASSERT_GE(now.dbt.size(), before.dbt.size());
    EXPECT_TRUE(std::equal(before.dbt.begin() + 512, before.dbt.end(), now.dbt.begin() + 512)) << "the memos";
}

// A table of `records` records of writer 0, written and closed.
void make_table(const std::string& table, int records) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int i = 0; i < records; ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(fill(db, rec, id_of(0, i), 0, 0), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(db);
}

// A transaction's changes: appends enough to split leaves and the root,
// changes of records of the file (memos included) and an erasure.
int16_t change_much(dBASE3* db, int from, int count) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int i = from; i < from + count; ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        if (int16_t rc = fill(db, rec, id_of(1, i), 1, 0)) return rc;
        if (int16_t rc = DBWRITE(db, rec.data())) return rc;
    }
    for (int i = 0; i < 3; ++i) {
        std::string key = id_of(0, i);
        if (int16_t rc = DBREADIDX(db, "IDS", key.data(), rec.data())) return rc;
        if (int16_t rc = fill(db, rec, key, 0, 1)) return rc;
        if (int16_t rc = DBMODIFY(db, rec.data())) return rc;
    }
    std::string key = id_of(0, 4);
    if (int16_t rc = DBREADIDX(db, "IDS", key.data(), rec.data())) return rc;
    return DBERASE(db, rec.data());
}

// Both indexes sound and exactly the table's live keys, through a new handle.
void expect_consistent(const std::string& table, int32_t count) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO() << " " << __err_func;
    EXPECT_EQ(DBRECCOUNT(db), count);
    std::vector<int32_t> deleted;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int32_t n = 1; n <= count; ++n)
        if (DBREADREC(db, n, rec.data()) == DB_ERR_DELETED) deleted.push_back(n);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(test::index_sound(db->ip[k].ndx, count)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(db->ip[k].ndx)),
                  test::expected_entries(db->dbf, db->ip[k].ndx, deleted))
            << db->ip[k].name;
    }
    DBCLOSE(db);
}

// A rollback leaves every file byte for byte as DBBEGIN found it, while
// the handle saw its own changes; other handles wait for the commit and
// then see all of it.
TEST_F(SharedWriters, ATransactionIsSeenWholeOrNotAtAll) {
    const std::string table = path("TXN");
    make_table(table, 10);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    dBASE3* other = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(DBSETTIMEOUT(other, 0), 0);
    const Files before = files_of(path(""), "TXN");

    ASSERT_EQ(DBBEGIN(db), 0);
    EXPECT_EQ(DBBEGIN(db), DB_ERR_VALUE) << "one at a time";
    ASSERT_EQ(change_much(db, 0, 400), 0);
    EXPECT_EQ(DBRECCOUNT(db), 410) << "the handle sees its own changes";
    EXPECT_EQ(DBRECCOUNT(other), DB_ERR_BUSY) << "others wait for the commit";
    EXPECT_EQ(NDXFLUSH(db), DB_ERR_VALUE);
    expect_same_meaning(before, files_of(path(""), "TXN"));
    ASSERT_EQ(DBROLLBACK(db), 0);
    EXPECT_EQ(DBROLLBACK(db), DB_ERR_VALUE);
    EXPECT_EQ(files_of(path(""), "TXN"), before) << "the rollback left the files as they were";
    EXPECT_EQ(DBRECCOUNT(db), 10);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::string key = id_of(0, 1);
    ASSERT_EQ(DBREADIDX(db, "IDS", key.data(), rec.data()), 0);
    EXPECT_EQ(field(db, rec.data(), "VAL"), "0") << "the change is gone from the handle too";

    ASSERT_EQ(DBBEGIN(db), 0);
    ASSERT_EQ(change_much(db, 0, 400), 0);
    ASSERT_EQ(DBCOMMIT(db), 0);
    EXPECT_EQ(DBRECCOUNT(other), 410);
    ASSERT_EQ(DBREADIDX(other, "IDS", key.data(), rec.data()), 0);
    EXPECT_EQ(field(other, rec.data(), "VAL"), "1");
    std::vector<char> memo(8192);
    int32_t len = DBGETMEMO(other, rec.data(), "NOTES", memo.data(), static_cast<int32_t>(memo.size()));
    EXPECT_EQ(len >= 0 ? std::string(memo.data(), static_cast<size_t>(len)) : "", memo_of(key, 1));
    DBCLOSE(other);
    DBCLOSE(db);
    expect_consistent(table, 410);
}

// A writer that makes changes in a transaction, says so (the file
// TABLE.readyN), and waits to be killed: "N|table". Killed at different
// depths: after a few, or many, changes.
int killed_in_transaction(const std::string& arg) {
    const size_t bar = arg.find('|');
    const int round = std::atoi(arg.substr(0, bar).c_str());
    const std::string table = arg.substr(bar + 1);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    if (!db || DBBEGIN(db) != 0) return 2;
    if (change_much(db, 0, 50 + round * 300) != 0) return 3;
    make_file(table + ".ready" + std::to_string(round));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
const bool kKilledInTransaction = test::add_worker("killed-in-transaction", killed_in_transaction);

// A writer killed inside its transaction leaves the files meaning what they
// meant before it: the indexes open without a rebuild and agree with the
// table; what it wrote past the counts is nobody's.
TEST_F(SharedWriters, AWriterKilledInItsTransactionLeavesNothingToRebuild) {
    const std::string table = path("KILLED");
    make_table(table, 10);
    const Files before = files_of(path(""), "KILLED");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string ready = table + ".ready" + std::to_string(round);
        test::Child child = test::spawn("killed-in-transaction", std::to_string(round) + "|" + table);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(await_file(ready)) << "the writer made its changes";
        test::end(child);
        expect_same_meaning(before, files_of(path(""), "KILLED"));
        expect_consistent(table, 10);
    }
    // A later writer appends over what the killed one left past the count.
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(change_much(db, 0, 20), 0);
    DBCLOSE(db);
    expect_consistent(table, 30);
}

// A transaction that outgrows its memory fails with -37 and is rolled back
// whole, never half-written.
TEST_F(SharedWriters, ATransactionThatOutgrowsItsMemoryIsRolledBack) {
    const std::string table = path("FULL");
    make_table(table, 10);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBTXNLIMIT(db, 0), DB_ERR_VALUE);
    ASSERT_EQ(DBTXNLIMIT(db, 1), 0);
    const Files before = files_of(path(""), "FULL");
    ASSERT_EQ(DBBEGIN(db), 0);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    int16_t rc = 0;
    int i = 0;
    for (; rc == 0 && i < 100000; ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        char id[16];
        std::snprintf(id, sizeof id, "Z%07d", i);
        rc = fill(db, rec, id, 2, 0);
        if (rc == 0) rc = DBWRITE(db, rec.data());
    }
    EXPECT_EQ(rc, DB_ERR_TXNFULL) << "after " << i << " appends";
    EXPECT_EQ(DBCOMMIT(db), DB_ERR_VALUE) << "the transaction is over";
    EXPECT_EQ(files_of(path(""), "FULL"), before);
    EXPECT_EQ(DBRECCOUNT(db), 10);
    // The handle goes on outside a transaction.
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(fill(db, rec, id_of(3, 0), 3, 0), 0);
    EXPECT_EQ(DBWRITE(db, rec.data()), 0);
    DBCLOSE(db);
    expect_consistent(table, 11);
}

// A writer killed in the middle of a step leaves an index counter odd (raised
// before its first write, not after its last): the other handles refuse the
// index from their next step on, and its mark stays, so that the next open
// refuses it until it is rebuilt, even after the last writer's close.
TEST_F(SharedWriters, AnIndexAWriterLeftHalfChangedIsRefusedUntilRebuilt) {
    const std::string table = path("HALF");
    make_table(table, 10);
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_OPEN_SHARED);
    ASSERT_NE(db, nullptr);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(fill(db, rec, id_of(5, 0), 5, 0), 0);
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    // What a writer killed between the two raises leaves in IDS.NDX.
    std::vector<uint8_t> ids = test::read_file(path("IDS.NDX"));
    ASSERT_EQ(ids[128] % 2, 0) << "a step ends with the counter even";
    ids[128] = static_cast<uint8_t>(ids[128] + 1);
    test::write_file(path("IDS.NDX"), ids);
    std::fill(rec.begin(), rec.end(), ' ');
    EXPECT_EQ(fill(db, rec, id_of(5, 1), 5, 0), DB_ERR_NDX) << "storing the memo is a step too";
    EXPECT_STREQ(__err_func, "NLEFTOPEN");
    EXPECT_EQ(DBWRITE(db, rec.data()), DB_ERR_NDX);
    EXPECT_EQ(DBRECCOUNT(db), DB_ERR_NDX) << "readers refuse it too";
    std::string key = id_of(5, 0);
    EXPECT_EQ(DBREADIDX(db, "IDS", key.data(), rec.data()), DB_ERR_NDX) << "lookups too, unlocked first or not";
    EXPECT_EQ(DBREADFIRST(db, "IDS", rec.data()), DB_ERR_NDX) << "and walks";
    DBCLOSE(db);
    EXPECT_EQ(DBSOPEN(table.c_str(), kIndexes, DB_OPEN_READ), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NDX);
    EXPECT_STREQ(__err_func, "NLEFTOPEN");
    const char* const only_grps[] = {"GRPS", nullptr, nullptr, nullptr};
    dBASE3* rest = DBSOPEN(table.c_str(), only_grps, DB_OPEN_READ);
    ASSERT_NE(rest, nullptr) << "the other index was left whole";
    EXPECT_EQ(DBRECCOUNT(rest), 11);
    DBCLOSE(rest);
}

}  // namespace
}  // namespace tabulo
