// A writer denying others write with a batch on, used in the ways a caller
// may mix: duplicates refused by a unique index mid-batch, the batch ended
// and more writes and changes made, checkpoints of its own past a small
// limit. Afterwards, in the handle and reopened, each index holds exactly
// the table's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/handle.h"
#include "consistency.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "tempdir.h"
#include "workers.h"

namespace tabulo {
namespace {

// The tests here put appends, refused duplicates, changed keys, transactions and failed
// checkpoints through one writing handle, then hold its indexes to the table. The judge they share
// builds the expected entries from the records themselves, so an index is compared with what the
// table stores and not with what the test believes it wrote. It runs on the writing handle first,
// where records may still be gathered in a batch, and again on a handle opened after the close,
// which sees only what the files hold.
void expect_agree(dBASE3* db, int32_t count) {
    // A failed ASSERT here returns from this helper alone; the calling test goes on to its next
    // step.
    ASSERT_EQ(DBRECCOUNT(db), count);
    for (int k = 0; k < db->key_su; ++k) {
        NDX* ndx = db->ip[k].ndx;
        std::vector<test::Entry> expected = test::expected_entries(db->dbf, ndx);
        EXPECT_TRUE(test::index_sound(ndx, count)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), expected) << db->ip[k].name;
        EXPECT_TRUE(test::every_key_found(ndx, expected)) << db->ip[k].name;
    }
}

class DeferredMix : public test::TempDirTest {};

TEST_F(DeferredMix, DuplicatesBatchEndAndMoreWritesKeepTheIndexesExact) {
    const std::string table = path("T");
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);
    db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(DBTXNLIMIT(db, 1), 0);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    int32_t count = 0;
    size_t peak = 0;
    for (int n = 1; n <= 30000; ++n) {
        std::vector<char> rec = record_of(db, n);
        // Multiplying by 7919 modulo 10007 scatters the keys: 1 gives N7919, 2 gives N5831. The
        // names repeat after 10007 records, so record 10008 is N7919 again and the NAME index must
        // take equal keys.
        DBSETDATA(db, rec.data(), "NAME", ("N" + std::to_string(n * 7919 % 10007)).c_str());
        ASSERT_EQ(DBWRITE(db, rec.data()), 0) << n;
        ++count;
        // The limit of 1 set above is checked as 1 MiB for all the indexes together, so their held
        // bytes are summed after each append.
        size_t held = 0;
        for (int k = 0; k < db->key_su; ++k) held += ndx_held_bytes(db->ip[k].ndx);
        ASSERT_LE(held, size_t{1} << 20) << "the blocks held outgrow the limit at " << n;
        peak = std::max(peak, held);
        if (n % 500 == 0) {
            // A duplicate of an earlier ID: refused, nothing stored.
            std::vector<char> dup = record_of(db, n / 2);
            // At 500 the ID of record 250 comes again. The count stays as it was, so a refused
            // record that left a trace in the table or an index shows up in the later comparisons.
            EXPECT_NE(DBWRITE(db, dup.data()), 0) << n;
        }
    }
    // Without a peak above 512 KiB the bound checked in the loop would hold trivially and prove
    // nothing.
    EXPECT_GT(peak, size_t{1} << 19) << "the limit was never near";
    ASSERT_EQ(DBBATCH(db, 0), 0);
    for (int n = 30001; n <= 30500; ++n) {
        std::vector<char> rec = record_of(db, n);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0) << n;
        ++count;
    }
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int32_t n = 1; n <= 400; ++n) {
        // DBMODIFY is given no record number, so this read is what picks the record to change. The
        // records are 13, 26 and so on to 5200, and each one's NAME key has to move from an N name
        // to an M name.
        ASSERT_EQ(DBREADREC(db, n * 13, rec.data()), 0);
        DBSETDATA(db, rec.data(), "NAME", ("M" + std::to_string(n)).c_str());
        ASSERT_EQ(DBMODIFY(db, rec.data()), 0) << n;
    }
    expect_agree(db, count);
    ASSERT_EQ(NDXFLUSH(db), 0);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    for (int n = 30501; n <= 31000; ++n) {
        std::vector<char> r2 = record_of(db, n);
        ASSERT_EQ(DBWRITE(db, r2.data()), 0) << n;
        ++count;
    }
    // The batch is still on here, so the count of 31000 and the index walks must take in records
    // appended since the checkpoint.
    expect_agree(db, count);
    DBCLOSE(db);
    db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    expect_agree(db, count);
    DBCLOSE(db);
}

// DBBATCH switched off and on within a transaction of a shared handle: a
// rollback leaves the table as the transaction found it, a commit stores
// every record.
TEST_F(DeferredMix, BatchCallsWithinATransactionKeepItWhole) {
    for (int commit = 0; commit < 2; ++commit) {
        for (int16_t on : {int16_t{0}, int16_t{1}}) {
            SCOPED_TRACE(std::string(commit ? "commit" : "rollback") + ", DBBATCH " + std::to_string(on));
            // Each of the four combinations gets its own directory, so none starts from another's
            // table.
            test::TempDir dir;
            const std::string table = dir.path("T");
            dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
            ASSERT_NE(db, nullptr);
            for (int n = 1; n <= 20; ++n) ASSERT_EQ(DBWRITE(db, record_of(db, n).data()), 0);
            DBCLOSE(db);
            db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_NONE);
            ASSERT_NE(db, nullptr);
            ASSERT_EQ(DBBEGIN(db), 0);
            for (int n = 21; n <= 25; ++n) ASSERT_EQ(DBWRITE(db, record_of(db, n).data()), 0);
            // The answer is kept for the failure message and not asserted: whether the call is
            // accepted or refused, the transaction must end the same way.
            const int16_t batch = DBBATCH(db, on);
            for (int n = 26; n <= 30; ++n) ASSERT_EQ(DBWRITE(db, record_of(db, n).data()), 0);
            if (commit) {
                EXPECT_EQ(DBCOMMIT(db), 0);
            } else {
                EXPECT_EQ(DBROLLBACK(db), 0);
            }
            // 20 records were closed before the transaction, which appends 5 before the batch call
            // and 5 after it.
            const int32_t want = commit ? 30 : 20;
            EXPECT_EQ(DBRECCOUNT(db), want) << "DBBATCH gave " << batch;
            expect_agree(db, DBRECCOUNT(db));
            DBCLOSE(db);
            db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
            ASSERT_NE(db, nullptr) << DBERRORNO();
            expect_agree(db, want);
            DBCLOSE(db);
        }
    }
}

// A checkpoint that fails at one host call keeps what it holds: more
// appends after it and a checkpoint that succeeds leave each index exact,
// in the handle and reopened.
TEST_F(DeferredMix, ACheckpointAfterAFailedOneWritesEverythingHeld) {
    using host::bit;
    using host::Call;
    using host::FaultHost;
    constexpr uint32_t kFileCalls = host::kAllCalls & ~(bit(Call::today) | bit(Call::dir_exists) |
                                                        bit(Call::stream_open) | bit(Call::stream_write));
    // Mode 0 fails the one call n, mode 1 fails that call and those after it, mode 2 makes the
    // write n store only part of its bytes.
    for (int mode = 0; mode < 3; ++mode) {
    const bool persistent = mode == 1, short_writes = mode == 2;
    int runs = 0;
    for (int64_t n = 1; n < 2000; ++n) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", call " + std::to_string(n));
        test::TempDir dir;
        const std::string table = dir.path("T");
        dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
        ASSERT_NE(db, nullptr);
        DBCLOSE(db);
        db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_WRITE);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(DBBATCH(db, 1), 0);
        int32_t next = 1;
        // The counter is shared between calls, so the three rounds append IDs 1 to 300, 301 to 600
        // and 601 to 900 with no duplicate for the unique index to refuse.
        auto append = [&](int how_many) {
            for (int i = 0; i < how_many; ++i, ++next) {
                std::vector<char> rec = record_of(db, next);
                DBSETDATA(db, rec.data(), "NAME", ("N" + std::to_string(next * 7919 % 10007)).c_str());
                ASSERT_EQ(DBWRITE(db, rec.data()), 0) << next;
            }
        };
        append(300);
        ASSERT_EQ(NDXFLUSH(db), 0);
        append(300);
        bool injected;
        int16_t code;
        Call kind;
        {
            // The faults are confined to this block: the appends and the checkpoint after it are
            // expected to succeed even in the mode that fails every call from n on.
            FaultHost::Scope scope;
            FaultHost::plan({short_writes ? bit(Call::write) : kFileCalls, n, persistent, short_writes});
            code = NDXFLUSH(db);
            injected = FaultHost::injected();
            kind = FaultHost::injected_call();
        }
        // Giving up the writing claim after the checkpoint loses nothing.
        if (injected && kind != Call::claim_writing) {
            EXPECT_NE(code, 0) << FaultHost::name(kind);
        }
        // Taken before the next appends, so it tells how the failed checkpoint itself left the
        // indexes. An index still holding its mark is refused on opening, so the comparisons below
        // are made only when none does.
        const bool held = api::marks_held(db) != 0;
        append(300);
        const int16_t again = NDXFLUSH(db);
        if (!held) {
            EXPECT_EQ(again, 0);
            // The count is read from the table because a failed checkpoint may have taken its
            // gathered records back, leaving fewer than 900.
            expect_agree(db, DBRECCOUNT(db));
        }
        const int32_t count = DBRECCOUNT(db);
        DBCLOSE(db);
        if (!held) {
            db = DBSOPEN(table.c_str(), kIndexes, DB_READ);
            EXPECT_NE(db, nullptr) << DBERRORNO();
            if (db) expect_agree(db, count);
            DBCLOSE(db);
        }
        ++runs;
        // A run that met no fault means n has passed the last call the checkpoint makes, which
        // ends the sweep of this mode. HasFailure covers the whole test, so after a failure each
        // later mode makes a single run.
        if (!injected || ::testing::Test::HasFailure()) break;
    }
    std::printf("%d runs\n", runs);
    }
}

}  // namespace
}  // namespace tabulo
