// Fault sweeps: each operation runs once per host call it makes, with that
// call failing (and, separately, with that write storing only part of its
// bytes). Every run must answer a negative code without crashing or leaking,
// and the files must afterwards show the operation done or, where the
// library promises a rollback, not done. A summary table of what each
// injected failure left behind is printed at the end of each sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "consistency.h"
#include "host/fault_host.h"
#include "tempdir.h"

namespace tabulo {
namespace {

using host::bit;
using host::Call;
using host::FaultHost;

constexpr uint32_t kFailingCalls = bit(Call::open) | bit(Call::creat) | bit(Call::read) | bit(Call::write) |
                                   bit(Call::seek) | bit(Call::eof) | bit(Call::close) | bit(Call::alloc) |
                                   bit(Call::stream_open) | bit(Call::stream_write);

const char* const kFields[] = {"ID", "C6", "NAME", "C100", "QTY", "N8", "NOTES", "M", nullptr};
const char* const kIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C100", "QTYS", "QTY", "N", nullptr, nullptr, nullptr};
// The first two of them: the 100-byte index (four entries a block) splits at
// almost every other write, the unique one after it rolls back.
const char* const kTwoIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C100", nullptr, nullptr, nullptr};

struct Ctx {
    std::string table;
    dBASE3* db = nullptr;
    std::vector<char> rec;
};

// What a run left behind, for the summary table.
enum class Outcome { done, not_done, half_way, undo_failed };
const char* outcome_name(Outcome o) {
    static const char* const names[] = {"done", "not done", "one index half-way", "undo failed (-90)"};
    return names[static_cast<int>(o)];
}

void put_record(Ctx& c, int i, const char* memo = nullptr) {
    std::fill(c.rec.begin(), c.rec.end(), ' ');
    char id[16];
    std::snprintf(id, sizeof id, "R%05d", i);
    DBSETDATA(c.db, c.rec.data(), "ID", id);
    DBSETDATA(c.db, c.rec.data(), "NAME", ("NAME" + std::to_string(i % 3)).c_str());
    DBSETNUMDATA(c.db, c.rec.data(), "QTY", i * 1.5);
    if (memo) DBSETDATA(c.db, c.rec.data(), "NOTES", memo);
}

// A table of `records` records with the three indexes, left open in c.
void make_table(Ctx& c, int records, const char* const* indexes = kIndexes) {
    c.db = DBCREAT(c.table.c_str(), kFields, indexes);
    ASSERT_NE(c.db, nullptr) << DBERRORNO();
    c.rec.assign(static_cast<size_t>(DBRECLEN(c.db)), ' ');
    for (int i = 0; i < records; ++i) {
        put_record(c, i, "memo");
        ASSERT_EQ(DBWRITE(c.db, c.rec.data()), 0);
    }
}

// Reopens the table and sorts what it holds: the record count, and how many
// indexes are sound and hold exactly the entries their records call for
// (erased: records whose keys must be absent).
struct State {
    int32_t count = -1;
    int sound = 0, indexes = 0;
};

State inspect(const std::string& table, const std::vector<int32_t>& erased = {},
              const char* const* indexes = kIndexes) {
    State s;
    dBASE3* db = DBSOPEN(table.c_str(), indexes, DB_READWRITE);
    if (!db) return s;
    s.count = db->dbf->h.number_of_record;
    s.indexes = db->key_su;
    for (int k = 0; k < db->key_su; ++k) {
        NDX* ndx = db->ip[k].ndx;
        std::vector<test::Entry> expected = test::expected_entries(db->dbf, ndx, erased);
        if (test::index_sound(ndx, s.count) && test::by_key_and_record(test::index_entries(ndx)) == expected &&
            test::every_key_found(ndx, expected))
            ++s.sound;
    }
    DBCLOSE(db);
    return s;
}

struct Scenario {
    const char* name;
    std::function<void(Ctx&)> setup;               // real host
    std::function<int16_t(Ctx&)> op;               // under the fault host
    std::function<Outcome(Ctx&, int16_t)> verify;  // real host, after c.db is closed
};

void sweep(const Scenario& s, bool short_writes) {
    std::map<std::string, int> summary;
    for (int64_t n = 1;; ++n) {
        test::TempDir dir;
        Ctx c;
        c.table = dir.path("T");
        s.setup(c);
        if (::testing::Test::HasFatalFailure()) return;
        int16_t code;
        bool injected;
        Call kind;
        {
            FaultHost::Scope scope;
            FaultHost::plan({short_writes ? bit(Call::write) : kFailingCalls, n, false, short_writes});
            code = s.op(c);
            injected = FaultHost::injected();
            kind = FaultHost::injected_call();
        }
        if (c.db) DBCLOSE(c.db);
        c.db = nullptr;
        if (!injected) {
            EXPECT_EQ(code, 0) << s.name << ": the run without a fault";
            EXPECT_EQ(s.verify(c, code), Outcome::done) << s.name;
            break;
        }
        Outcome o = s.verify(c, code);
        // A close that fails once everything was written loses nothing; any
        // other failure must be reported.
        if (!(kind == Call::close && o == Outcome::done)) {
            EXPECT_LT(code, 0) << s.name << ": failing call " << n << " (" << FaultHost::name(kind) << ")";
        }
        summary[std::string(FaultHost::name(kind)) + " -> " + std::to_string(code) + ", " + outcome_name(o)]++;
        if (n > 5000) {
            ADD_FAILURE() << s.name << " never ran without a fault";
            break;
        }
    }
    std::printf("%s, %s:\n", s.name, short_writes ? "short writes" : "failing calls");
    for (const auto& [what, times] : summary) std::printf("  %-60s x%d\n", what.c_str(), times);
}

// DBWRITE: rolled back (count as before, every index as before) or done,
// even when the failure came in the middle of a split.
Outcome write_outcome(const std::string& table, int before, int16_t code) {
    State s = inspect(table);
    if (code == DB_ERR_UNDO) return Outcome::undo_failed;
    if (s.count == before + 1 && s.sound == s.indexes) return Outcome::done;
    EXPECT_EQ(s.count, before) << "a refused write is not counted";
    EXPECT_EQ(s.sound, s.indexes) << "every index as before";
    return s.sound == s.indexes ? Outcome::not_done : Outcome::half_way;
}

// Which blocks of the 100-byte index the next write splits.
enum class Split { none, leaf, branch, root };

Split split_of_next_write(Ctx& c, int i) {
    NDX* ndx = c.db->ip[1].ndx;
    const int32_t next = ndx->h.next_block, root = ndx->h.root_block;
    NdxCheck check{};
    ndx_check(ndx, 0, &check);
    put_record(c, i, "memo");
    EXPECT_EQ(DBWRITE(c.db, c.rec.data()), 0);
    const int32_t grown = ndx->h.next_block - next;
    if (check.depth < 2 || grown == 0) return Split::none;  // only a tree with branches
    if (ndx->h.root_block != root) return check.depth >= 3 ? Split::root : Split::none;
    return grown == 1 ? Split::leaf : Split::branch;
}

// The smallest table whose next write makes that split, found by writing.
int records_before(Split kind, const char* const* indexes) {
    static std::map<std::pair<Split, const char* const*>, int> known;
    auto it = known.find({kind, indexes});
    if (it != known.end()) return it->second;
    test::TempDir dir;
    Ctx c;
    c.table = dir.path("P");
    make_table(c, 0, indexes);
    int n = 0;
    while (n < 2000 && split_of_next_write(c, n) != kind) ++n;
    DBCLOSE(c.db);
    EXPECT_LT(n, 2000) << "no such split";
    return known[{kind, indexes}] = n;
}

// A DBWRITE whose insertion splits blocks of the 100-byte index: at any
// failing call it is done or not done, never half-way, and every record
// written before is found through every index by its key.
Scenario split_scenario(const char* name, Split kind, const char* const* indexes) {
    auto before = std::make_shared<int>(0);
    return {name,
            [=](Ctx& c) {
                *before = records_before(kind, indexes);
                make_table(c, *before, indexes);
            },
            [=](Ctx& c) -> int16_t {
                put_record(c, *before);
                return DBWRITE(c.db, c.rec.data());
            },
            [=](Ctx& c, int16_t code) {
                State s = inspect(c.table, {}, indexes);
                EXPECT_EQ(s.sound, s.indexes) << "every index holds exactly its records' keys";
                if (code == 0) {
                    EXPECT_EQ(s.count, *before + 1);
                    return Outcome::done;
                }
                EXPECT_EQ(s.count, *before) << "a refused write is not counted";
                return s.sound == s.indexes ? Outcome::not_done : Outcome::half_way;
            }};
}

const Scenario kScenarios[] = {
    {"DBCREAT with a memo field and three indexes", [](Ctx&) {},
     [](Ctx& c) -> int16_t {
         c.db = DBCREAT(c.table.c_str(), kFields, kIndexes);
         return c.db ? int16_t{0} : (DBERRORNO() < 0 ? DBERRORNO() : int16_t{DB_ERR_NOMEM});
     },
     [](Ctx& c, int16_t code) {
         if (code != 0) return Outcome::not_done;
         State s = inspect(c.table);
         EXPECT_EQ(s.count, 0);
         EXPECT_EQ(s.sound, 3);
         return Outcome::done;
     }},
    {"DBWRITE splitting the root of the 100-byte index",
     [](Ctx& c) { make_table(c, 4); },
     [](Ctx& c) -> int16_t {
         put_record(c, 4);
         return DBWRITE(c.db, c.rec.data());
     },
     [](Ctx& c, int16_t code) { return write_outcome(c.table, 4, code); }},
    {"DBMODIFY changing two keys",
     [](Ctx& c) {
         make_table(c, 6);
         char key[16] = "R00002";
         ASSERT_EQ(DBREADIDX(c.db, "IDS", key, c.rec.data()), 0);
     },
     [](Ctx& c) -> int16_t {
         DBSETDATA(c.db, c.rec.data(), "NAME", "RENAMED");
         DBSETNUMDATA(c.db, c.rec.data(), "QTY", 99.5);
         return DBMODIFY(c.db, c.rec.data());
     },
     [](Ctx& c, int16_t code) {
         State s = inspect(c.table);
         EXPECT_EQ(s.count, 6);
         if (code == DB_ERR_UNDO) return Outcome::undo_failed;
         if (s.sound == s.indexes) return code == 0 ? Outcome::done : Outcome::not_done;
         EXPECT_GE(s.sound, s.indexes - 1) << "only the index that failed may be half-way";
         return Outcome::half_way;
     }},
    {"DBERASE",
     [](Ctx& c) {
         make_table(c, 6);
         char key[16] = "R00003";
         ASSERT_EQ(DBREADIDX(c.db, "IDS", key, c.rec.data()), 0);
     },
     [](Ctx& c) { return DBERASE(c.db, c.rec.data()); },
     [](Ctx& c, int16_t code) {
         // Done: record 4 marked deleted and out of every index. Not done:
         // the indexes before the failing one keep the removal.
         State s = inspect(c.table, {4});
         EXPECT_EQ(s.count, 6);
         return code == 0 && s.sound == s.indexes ? Outcome::done : Outcome::not_done;
     }},
    {"DBCREATNDX",
     [](Ctx& c) {
         make_table(c, 30);
         DBCLOSE(c.db);
         c.db = nullptr;
     },
     [](Ctx& c) -> int16_t {
         const char* const list[] = {"EXTRA", "ID+QTY", "C14", nullptr};
         std::vector<char> rec(200);
         return DBCREATNDX(c.table.c_str(), list, rec.data());
     },
     [](Ctx& c, int16_t code) {
         State s = inspect(c.table);
         EXPECT_EQ(s.count, 30) << "the table is only read";
         EXPECT_EQ(s.sound, 3);
         if (code != 0) return Outcome::not_done;
         // Reported built: the new index is on disk, complete.
         const char* const extra[] = {"EXTRA", nullptr, nullptr, nullptr};
         dBASE3* db = DBSOPEN(c.table.c_str(), extra, DB_READ);
         EXPECT_NE(db, nullptr);
         if (!db) return Outcome::not_done;
         NDX* ndx = db->ip[0].ndx;
         EXPECT_TRUE(test::index_sound(ndx, 30));
         EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx));
         DBCLOSE(db);
         return Outcome::done;
     }},
    {"memo append",
     [](Ctx& c) { make_table(c, 2); },
     [](Ctx& c) -> int16_t { return DBSETDATA(c.db, c.rec.data(), "NOTES", std::string(1500, 'z').c_str()); },
     [](Ctx&, int16_t code) { return code == 0 ? Outcome::done : Outcome::not_done; }},
    split_scenario("DBWRITE splitting a leaf, two indexes", Split::leaf, kTwoIndexes),
    split_scenario("DBWRITE splitting a leaf and a branch, two indexes", Split::branch, kTwoIndexes),
    split_scenario("DBWRITE splitting up to the root, two indexes", Split::root, kTwoIndexes),
    split_scenario("DBWRITE splitting a leaf, three indexes", Split::leaf, kIndexes),
    split_scenario("DBWRITE splitting a leaf and a branch, three indexes", Split::branch, kIndexes),
    split_scenario("DBWRITE splitting up to the root, three indexes", Split::root, kIndexes),
};

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, FailingCalls) { sweep(kScenarios[GetParam()], false); }
TEST_P(FaultSweep, ShortWrites) { sweep(kScenarios[GetParam()], true); }

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::Range(0, static_cast<int>(std::size(kScenarios))));

// DBCLOSE has no result to report with: a failing call must not crash or leak,
// and with every call working the files are complete.
TEST(FaultSweepClose, DbcloseSurvivesEveryFailingCall) {
    for (int64_t n = 1;; ++n) {
        test::TempDir dir;
        Ctx c;
        c.table = dir.path("T");
        make_table(c, 10);
        bool injected;
        {
            FaultHost::Scope scope;
            FaultHost::plan({kFailingCalls, n});
            DBCLOSE(c.db);
            injected = FaultHost::injected();
        }
        State s = inspect(c.table);
        if (!injected) {
            EXPECT_EQ(s.count, 10);
            EXPECT_EQ(s.sound, 3);
            break;
        }
        ASSERT_LT(n, 1000);
    }
}

}  // namespace
}  // namespace tabulo
