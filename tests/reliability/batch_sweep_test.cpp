// Fault sweeps of a batch of appends (DBBATCH): each call that writes the
// batch (the DBWRITE that fills it, NDXFLUSH, DBBATCH(db, 0), DBCLOSE) runs
// once per host call it makes, with that call failing, with that write
// storing half its bytes, and (where the call writes the batch first) with
// every call failing from that one on. Afterwards the table and every index
// agree, in the handle and after reopening; the count is the records the
// file holds; a call that met a fault says so; the records of the batch
// written before are all there. A summary of the outcomes is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/handle.h"
#include "consistency.h"
#include "host/fault_host.h"
#include "tempdir.h"
#include "wide_fields.h"

namespace tabulo {
namespace {

using host::bit;
using host::Call;
using host::FaultHost;

constexpr uint32_t kFileCalls = host::kAllCalls & ~(bit(Call::today) | bit(Call::dir_exists) |
                                                    bit(Call::stream_open) | bit(Call::stream_write));
const char* const kIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C20", nullptr, nullptr, nullptr};
constexpr int kClosed = 10;   // records of the table before the handle opens it
constexpr int kBatch = test::kWideRecordsPerBatch;

std::string record_of(dBASE3* db, int i) {
    std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    char id[16];
    std::snprintf(id, sizeof id, "R%05d", i);
    DBSETDATA(db, rec.data(), "ID", id);
    // Names that sort apart from the numbers: the batch's keys land all over
    // the tree, and its blocks split.
    DBSETDATA(db, rec.data(), "NAME", ("NAME" + std::to_string((i * 37) % 101)).c_str());
    DBSETDATA(db, rec.data(), "P9", id);
    return rec;
}

struct Ctx {
    test::TempDir dir;
    std::string table = dir.path("T");
    dBASE3* db = nullptr;
    std::vector<std::string> images;  // record n at images[n - 1]
};

// kClosed records closed; opened denying write, a batch begun, one full
// batch written by the append that filled it, and `gathered` records more.
void setup(Ctx& c, int gathered) {
    c.db = DBCREAT(c.table.c_str(), test::wide_fields().data(), kIndexes);
    ASSERT_NE(c.db, nullptr);
    const int total = kClosed + kBatch + gathered + 1;
    for (int i = 1; i <= total; ++i) c.images.push_back(record_of(c.db, i));
    for (int i = 1; i <= kClosed; ++i) ASSERT_EQ(DBWRITE(c.db, c.images[static_cast<size_t>(i - 1)].data()), 0);
    DBCLOSE(c.db);
    c.db = DBSOPEN(c.table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(c.db, nullptr);
    ASSERT_EQ(DBBATCH(c.db, 1), 0);
    for (int i = kClosed + 1; i < total; ++i) ASSERT_EQ(DBWRITE(c.db, c.images[static_cast<size_t>(i - 1)].data()), 0);
}

// The records of the table file that are the images, from the first on;
// *whole the whole records the file holds.
int records_on_disk(const Ctx& c, int* whole = nullptr) {
    std::vector<uint8_t> b = test::read_file(c.table + ".DBF");
    const size_t header = static_cast<size_t>(b[8] | b[9] << 8), length = c.images[0].size();
    const size_t records = b.size() > header ? (b.size() - header) / length : 0;
    if (whole) *whole = static_cast<int>(records);
    size_t same = 0;
    while (same < records && same < c.images.size() &&
           std::equal(c.images[same].begin(), c.images[same].end(),
                      b.begin() + static_cast<std::ptrdiff_t>(header + same * length)))
        ++same;
    return static_cast<int>(same);
}

// Records 1..count of db are the images, and every index of db that does
// not hold its mark has exactly their keys, each found.
void expect_agreement(dBASE3* db, const Ctx& c, int count) {
    ASSERT_EQ(DBRECCOUNT(db), count);
    std::string rec(c.images[0].size(), ' ');
    for (int n = 1; n <= count; ++n) {
        ASSERT_EQ(DBREADREC(db, n, rec.data()), 0) << n;
        ASSERT_EQ(rec, c.images[static_cast<size_t>(n - 1)]) << "record " << n;
    }
    for (int k = 0; k < db->key_su; ++k) {
        if (api::marks_held(db) & (1u << k)) continue;
        NDX* ndx = db->ip[k].ndx;
        std::vector<test::Entry> expected = test::expected_entries(db->dbf, ndx);
        EXPECT_TRUE(test::index_sound(ndx, count)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), expected) << db->ip[k].name;
        EXPECT_TRUE(test::every_key_found(ndx, expected)) << db->ip[k].name;
    }
}

// After the close: reopened, the table and indexes agree at `count`; an
// index whose mark was held is refused as left open, the others agree.
void expect_reopened(const Ctx& c, int count, uint8_t held) {
    dBASE3* db = DBSOPEN(c.table.c_str(), kIndexes, DB_READ);
    if (held == 0) {
        ASSERT_NE(db, nullptr) << DBERRORNO();
        expect_agreement(db, c, count);
        DBCLOSE(db);
        return;
    }
    EXPECT_EQ(db, nullptr);
    for (int k = 0; k < 2; ++k) {
        const char* const one[] = {kIndexes[3 * k], nullptr, nullptr, nullptr};
        db = DBSOPEN(c.table.c_str(), one, DB_READ);
        if (held & (1u << k)) {
            EXPECT_EQ(db, nullptr) << one[0] << " held its mark";
            EXPECT_EQ(DBERRORNO(), DB_ERR_NDX);
        } else {
            ASSERT_NE(db, nullptr) << one[0];
            expect_agreement(db, c, count);
        }
        DBCLOSE(db);
    }
}

struct Mode {
    const char* name;
    bool short_writes;
    bool persistent;
};
constexpr Mode kModes[] = {
    {"failing calls", false, false}, {"short writes", true, false}, {"failing from that call on", false, true}};

struct Trigger {
    const char* name;
    int gathered;   // records gathered before the call
    bool appends;   // the call appends the record that fills the batch
    bool closes;    // the call closes the handle
    std::function<int16_t(Ctx&)> op;
};

int16_t fill_batch(Ctx& c) { return DBWRITE(c.db, c.images[kClosed + kBatch + kBatch - 1].data()); }
int16_t close_handle(Ctx& c) {
    DBCLOSE(c.db);
    c.db = nullptr;
    return 0;
}

const Trigger kTriggers[] = {
    {"the DBWRITE that fills the batch", kBatch - 1, true, false, fill_batch},
    {"NDXFLUSH", 20, false, false, [](Ctx& c) { return NDXFLUSH(c.db); }},
    {"DBBATCH(db, 0)", 20, false, false, [](Ctx& c) { return DBBATCH(c.db, 0); }},
    {"DBCLOSE", 20, false, true, close_handle},
};

// One run with the n-th call failing: false once a run met no fault, or
// (for DBCLOSE, which also closes the files) once the batch was written
// all the same: the calls after it are the close's (fault_sweep_test.cpp).
bool run(const Trigger& t, const Mode& m, int64_t n, std::map<std::string, int>& summary) {
    Ctx c;
    setup(c, t.gathered);
    if (::testing::Test::HasFatalFailure()) return false;
    const int before = kClosed + kBatch, all = before + t.gathered + (t.appends ? 1 : 0);
    int16_t code;
    bool injected;
    Call kind;
    {
        FaultHost::Scope scope;
        FaultHost::plan({m.short_writes ? bit(Call::write) : kFileCalls, n, m.persistent, m.short_writes});
        code = t.op(c);
        injected = FaultHost::injected();
        kind = FaultHost::injected_call();
    }
    SCOPED_TRACE(std::string(t.name) + ", " + m.name + ", call " + std::to_string(n) + " (" + FaultHost::name(kind) +
                 ") -> " + std::to_string(code));
    int count = all;
    uint8_t held = 0;
    if (c.db) {
        count = DBRECCOUNT(c.db);
        held = api::marks_held(c.db);
        EXPECT_TRUE(count == before || count == all || (t.appends && count == all - 1)) << count;
        // Giving up the index's writing claim after its checkpoint is the
        // one failure that loses nothing and is not reported.
        if (injected && !(kind == Call::claim_writing && code == 0 && count == all)) {
            EXPECT_LT(code, 0) << "a call that met a fault says so";
        } else if (!injected) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(count, all);
        }
        EXPECT_EQ(held != 0, code == DB_ERR_UNDO);
        int32_t first = 0, gathered = 0;
        dbf_gathered(c.db->dbf, &first, &gathered);
        int whole = 0;
        EXPECT_EQ(records_on_disk(c, &whole), count - gathered) << "the count is the records on disk";
        if (count == before && !m.persistent) {
            EXPECT_EQ(whole, before) << "the file is cut where the batch began";
        }
        expect_agreement(c.db, c, count);
        DBCLOSE(c.db);
        c.db = nullptr;
    } else {
        // The close reports nothing: the files tell whether the batch went.
        count = records_on_disk(c) >= all ? all : before;
        if (injected && count == all) return false;
    }
    EXPECT_GE(records_on_disk(c), before) << "the batch written before is all there";
    expect_reopened(c, count, held);
    summary[std::string(FaultHost::name(kind)) + " -> " + std::to_string(code) + ", " +
            (count == all ? "written" : count == before ? "taken back" : "refused before the write")]++;
    return injected && n < 3000;
}

void sweep(const Trigger& t, const Mode& m) {
    std::map<std::string, int> summary;
    int64_t n = 1;
    while (run(t, m, n, summary) && !::testing::Test::HasFailure()) ++n;
    EXPECT_LT(n, 3000) << "never ran without a fault";
    std::printf("%s, %s (%lld runs):\n", t.name, m.name, static_cast<long long>(n));
    for (const auto& [what, times] : summary) std::printf("  %-50s x%d\n", what.c_str(), times);
}

// The (trigger, mode) pairs swept. Failing every call from one on is left
// out for DBCLOSE, whose close of the files after the batch has a sweep of
// its own.
std::vector<std::pair<int, int>> sweeps() {
    std::vector<std::pair<int, int>> out;
    for (int t = 0; t < static_cast<int>(std::size(kTriggers)); ++t)
        for (int m = 0; m < static_cast<int>(std::size(kModes)); ++m)
            if (!kModes[m].persistent || !kTriggers[t].closes) out.emplace_back(t, m);
    return out;
}

class BatchSweep : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(BatchSweep, TableAndIndexesAgreeAfterEveryFault) {
    sweep(kTriggers[GetParam().first], kModes[GetParam().second]);
}

INSTANTIATE_TEST_SUITE_P(Triggers, BatchSweep, ::testing::ValuesIn(sweeps()));

}  // namespace
}  // namespace tabulo
