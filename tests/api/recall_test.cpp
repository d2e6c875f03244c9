// Recalling deleted records: entries kept by DBDELETE are not doubled,
// entries taken out by DBERASE come back, a unique key taken meanwhile
// refuses the recall with nothing changed, and a failing host leaves the
// record deleted with the trees as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/recall.h"
#include "api_support.h"
#include "host/fault_host.h"
#include "index/ndx.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;
using host::FaultPlan;

class apiRecall : public TempDirTest {
protected:
    // NAME C10 and CODE C4, indexed by NAME and by the unique CODE.
    void SetUp() override {
        TextList fields{"NAME", "C10", "CODE", "C4"};
        TextList idx{"NAME", "NAME", "C10", "CODE", "CODE", "C4U"};
        db = DBCREAT(path("t").c_str(), fields, idx);
        ASSERT_NE(db, nullptr);
        for (const char* code : {"A1", "B2", "C3", "D4"}) {
            std::string rec = make_record(db, {{"NAME", code}, {"CODE", code}});
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
    }
    void TearDown() override { DBCLOSE(db); }

    // Makes record n current and marks it deleted, keeping or erasing its keys.
    void remove(int32_t n, bool erase) {
        std::string rec = blank_record(db);
        ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
        ASSERT_EQ(erase ? DBERASE(db, rec.data()) : DBDELETE(db, rec.data()), 0);
    }
    int16_t recall_record(int32_t n) {
        std::string rec = blank_record(db);
        int16_t rc = DBREADREC(db, n, rec.data());
        if (rc != 0 && rc != DB_ERR_DELETED) return rc;
        return api::recall(db, rec.data());
    }
    // Entries of each index, and the problems its checker finds.
    std::vector<int32_t> entries() {
        std::vector<int32_t> n;
        for (int k = 0; k < db->key_su; ++k) {
            NdxCheck out{};
            EXPECT_EQ(ndx_check(db->ip[k].ndx, record_count(db), &out), 0);
            EXPECT_EQ(out.problems, 0) << db->ip[k].name;
            n.push_back(out.entries);
        }
        return n;
    }
    int16_t read(int32_t n) {
        std::string rec = blank_record(db);
        return DBREADREC(db, n, rec.data());
    }

    dBASE3* db = nullptr;
};

// Deleted by DBDELETE (entries kept) or DBERASE (entries gone): either way
// the recalled record is live, found by its key, with one entry per index.
TEST_F(apiRecall, ARecalledRecordHasOneEntryInEveryIndex) {
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erased" : "deleted");
        remove(2, erase);
        EXPECT_EQ(entries(), (std::vector<int32_t>{erase ? 3 : 4, erase ? 3 : 4}));
        ASSERT_EQ(recall_record(2), 0);
        EXPECT_EQ(read(2), 0);
        EXPECT_EQ(entries(), (std::vector<int32_t>{4, 4}));
        std::string key = "B2", rec = blank_record(db);
        ASSERT_EQ(DBREADIDX(db, "CODE", key.data(), rec.data()), 0);
        EXPECT_EQ(db->rec_no, 2);
        EXPECT_EQ(walk_forward(db, "NAME").recs, (std::vector<int32_t>{1, 2, 3, 4}));
    }
}

TEST_F(apiRecall, AUniqueKeyTakenMeanwhileRefusesTheRecall) {
    remove(3, true);
    std::string rec = make_record(db, {{"NAME", "NEW"}, {"CODE", "C3"}});
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);  // record 5 takes the key C3
    EXPECT_EQ(recall_record(3), DB_ERR_DUPLICATE);
    EXPECT_EQ(read(3), DB_ERR_DELETED);
    EXPECT_EQ(entries(), (std::vector<int32_t>{4, 4}));  // NAME gained no entry either
}

TEST_F(apiRecall, ALiveRecordIsLeftAsItIs) {
    EXPECT_EQ(recall_record(1), 0);
    EXPECT_EQ(entries(), (std::vector<int32_t>{4, 4}));
    std::string rec = blank_record(db);
    db->rec_no = 0;
    EXPECT_EQ(api::recall(db, rec.data()), DB_ERR_BOF);
}

// Every host call of a recall of an erased record failed in turn: the
// record is either live with its entries or still deleted without them.
TEST_F(apiRecall, HostFailuresLeaveTheRecordAndItsEntriesTogether) {
    const uint32_t mask = host::bit(Call::read) | host::bit(Call::write) | host::bit(Call::seek) |
                          host::bit(Call::alloc);
    bool injected = true;
    int swept = 0;
    for (int64_t n = 1; injected && n < 100; ++n) {
        remove(2, true);
        std::string rec = blank_record(db);
        ASSERT_EQ(DBREADREC(db, 2, rec.data()), DB_ERR_DELETED);
        int16_t rc;
        {
            FaultHost::Scope faults;
            FaultHost::plan(FaultPlan{mask, n});
            rc = api::recall(db, rec.data());
            injected = FaultHost::injected();
        }
        const std::vector<int16_t> allowed{0, DB_ERR_IO, DB_ERR_SEEK, DB_ERR_EOF, DB_ERR_NOMEM};
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), rc), allowed.end()) << "call " << n << " gave " << rc;
        int32_t expected = rc == 0 ? 4 : 3;
        EXPECT_EQ(read(2), rc == 0 ? 0 : DB_ERR_DELETED) << "call " << n;
        EXPECT_EQ(entries(), (std::vector<int32_t>{expected, expected})) << "call " << n;
        if (rc != 0) {
            ASSERT_EQ(recall_record(2), 0);
        }
        ++swept;
    }
    EXPECT_FALSE(injected) << "the sweep did not reach the end";
    EXPECT_GT(swept, 4);  // the entry lookups, the insertions and the record write each failed
}

}  // namespace
}  // namespace tabulo::test
