// Writing through a handle: appends undone when an index refuses the key
// (through the class too: both take the record back alike),
// modifications moving keys or rolled back, the undo that cannot complete,
// rewrites, deletions and erasures, and a sweep of host failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;
using host::FaultPlan;

// The record count in a table file's header.
uint32_t count_of(const std::vector<uint8_t>& f) {
    return f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24);
}

class apiWrite : public TempDirTest {
protected:
    // NAME C10, AMT N6 and CODE C4 with the indexes NAME, AMT and the unique
    // CODE, in that order.
    void SetUp() override { open(true); }
    void TearDown() override { DBCLOSE(db); }

    void open(bool create) {
        TextList fields{"NAME", "C10", "AMT", "N6", "CODE", "C4"};
        TextList idx{"NAME", "NAME", "C10", "AMT", "AMT", "N", "CODE", "CODE", "C4U"};
        db = create ? DBCREAT(path("t").c_str(), fields, idx) : DBSOPEN(path("t").c_str(), idx, DB_READWRITE);
        ASSERT_NE(db, nullptr);
    }
    void reopen() {
        DBCLOSE(db);
        open(false);
    }
    std::string row(const char* name, const char* amt, const char* code) {
        return make_record(db, {{"NAME", name}, {"AMT", amt}, {"CODE", code}});
    }
    int16_t write(const char* name, const char* amt, const char* code) {
        std::string rec = row(name, amt, code);
        return DBWRITE(db, rec.data());
    }
    // Makes the record with this code the current one.
    int16_t go(const char* code) {
        std::string key = code, rec = blank_record(db);
        return DBREADIDX(db, "CODE", key.data(), rec.data());
    }
    std::vector<std::vector<int32_t>> walks() {
        return {walk_forward(db, "NAME").recs, walk_forward(db, "AMT").recs, walk_forward(db, "CODE").recs};
    }
    std::string stored(int32_t n) {
        auto bytes = read_file(path("t.DBF"));
        size_t at = db->dbf->h.header_length + static_cast<size_t>(db->dbf->h.record_length) * (n - 1);
        return std::string(bytes.begin() + at, bytes.begin() + at + db->dbf->h.record_length);
    }
    // Every index's tree is sound and holds only records the table counts.
    void check_trees() {
        for (int k = 0; k < db->key_su; ++k) {
            NdxCheck out{};
            ASSERT_EQ(ndx_check(db->ip[k].ndx, record_count(db), &out), 0);
            EXPECT_EQ(out.problems, 0) << db->ip[k].name << ": " << ndx_fault_text(out.list[0].fault);
        }
    }

    dBASE3* db = nullptr;
};

TEST_F(apiWrite, AWriteWithoutIndexesMarksTheRecordLive) {
    dBASE3* plain = DBCREAT(path("plain").c_str(), TextList{"NAME", "C10"}, nullptr);
    ASSERT_NE(plain, nullptr);
    std::string rec = make_record(plain, {{"NAME", "ADAMS"}});
    rec[0] = '*';
    EXPECT_EQ(DBWRITE(plain, rec.data()), 0);
    EXPECT_EQ(rec[0], ' ');
    EXPECT_EQ(record_count(plain), 1);
    DBCLOSE(plain);
}

TEST_F(apiWrite, AKeyRefusedByTheThirdIndexLeavesNoKeyAnywhere) {
    ASSERT_EQ(write("ADAMS", "10", "A1"), 0);
    auto before = walks();
    EXPECT_EQ(write("BAKER", "20", "A1"), DB_ERR_DUPLICATE);
    EXPECT_EQ(record_count(db), 1);
    EXPECT_EQ(walks(), before);
    check_trees();

    ASSERT_EQ(write("CLARK", "30", "B2"), 0);
    EXPECT_EQ(record_count(db), 2) << "the refused record's number is taken again";
    ASSERT_EQ(go("B2"), 0);
    EXPECT_EQ(db->rec_no, 2);
    reopen();
    EXPECT_EQ(walks(), (std::vector<std::vector<int32_t>>{{1, 2}, {1, 2}, {1, 2}}));
}

// A refused append leaves no byte of its record behind, through either front
// end: the table ends where its counted records end (an empty one with the
// 0x00 after its terminator), so that readers that read to the end of the
// file see no ghost of it, and the next record takes its place.
TEST_F(apiWrite, ARefusedAppendLeavesNoBytesBehind) {
    DBCLOSE(db);
    db = nullptr;
    const char* const fields[] = {"CODE", "C4", nullptr};
    const char* const codes[] = {"CODE", "CODE", "C4U", nullptr};
    const std::string t = path("u");
    struct FrontEnd {
        const char* what;
        int16_t (*write)(const std::string& table, const char* const* indexes, const char* code);
    };
    const FrontEnd front_ends[] = {
        {"DBWRITE",
         [](const std::string& table, const char* const* indexes, const char* code) {
             dBASE3* h = DBSOPEN(table.c_str(), indexes, DB_READWRITE);
             if (!h) return int16_t{-1000};
             std::string rec = make_record(h, {{"CODE", code}});
             int16_t rc = DBWRITE(h, rec.data());
             DBCLOSE(h);
             return rc;
         }},
        {"DB3::Write",
         [](const std::string& table, const char* const* indexes, const char* code) {
             DB3 h(table.c_str(), indexes, DB_READWRITE);
             if (!h) return int16_t{-1000};
             EXPECT_EQ(h.SetData("CODE", code), 0);
             return h.Write();
         }},
    };
    for (const FrontEnd& fe : front_ends) {
        SCOPED_TRACE(fe.what);
        dBASE3* made = DBCREAT(t.c_str(), fields, codes);
        ASSERT_NE(made, nullptr);
        DBCLOSE(made);
        // An empty table whose index holds a key already: its first record
        // is refused.
        const std::vector<uint8_t> empty = read_file(path("u.DBF"));
        ASSERT_EQ(fe.write(t, codes, "A1"), 0);
        const std::vector<uint8_t> index_with_a1 = read_file(path("CODE.NDX"));
        write_file(path("u.DBF"), empty);
        EXPECT_EQ(fe.write(t, codes, "A1"), DB_ERR_DUPLICATE);
        std::vector<uint8_t> f = read_file(path("u.DBF"));
        EXPECT_EQ(f.size(), empty.size()) << "the empty table's 0x00 after its terminator";
        EXPECT_EQ(f.back(), 0x00);
        EXPECT_EQ(count_of(f), 0u);

        write_file(path("u.DBF"), empty);
        write_file(path("CODE.NDX"), index_with_a1);
        ASSERT_EQ(fe.write(t, codes, "B2"), 0);  // record 1 as far as the table knows
        EXPECT_EQ(fe.write(t, codes, "B2"), DB_ERR_DUPLICATE);
        f = read_file(path("u.DBF"));
        EXPECT_EQ(f.size(), empty.size() - 1 + 5) << "one record of 5 bytes";
        ASSERT_EQ(fe.write(t, codes, "C3"), 0);
        f = read_file(path("u.DBF"));
        ASSERT_EQ(f.size(), empty.size() - 1 + 10);
        EXPECT_EQ(count_of(f), 2u);
        EXPECT_EQ(std::string(f.end() - 10, f.end()), " B2   C3  ");
    }
}

TEST_F(apiWrite, AModificationMovesTheChangedKeysOnly) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    ASSERT_EQ(go("A1"), 0);
    ASSERT_EQ(NDXFLUSH(db), 0);

    // Same keys: the record is written, no index block changes.
    std::string same = row("ADAMS", "100", "A1");
    {
        FaultHost::Scope counting;
        EXPECT_EQ(DBMODIFY(db, same.data()), 0);
        int64_t writes = FaultHost::calls(Call::write);
        EXPECT_EQ(NDXFLUSH(db), 0);
        // The checkpoint rewrites the table's header, and no index block.
        EXPECT_EQ(FaultHost::calls(Call::write), writes + 1) << "an index block was changed";
    }

    std::string moved = row("ADAMS", "200", "A1");
    EXPECT_EQ(DBMODIFY(db, moved.data()), 0);
    EXPECT_EQ(stored(1), moved);
    std::string key = "200", rec = blank_record(db);
    EXPECT_EQ(DBREADIDX(db, "AMT", key.data(), rec.data()), 0);
    EXPECT_EQ(db->rec_no, 1);
    key = "100";
    EXPECT_NE(DBREADIDX(db, "AMT", key.data(), rec.data()), 0) << "the old key is still there";
    check_trees();
}

TEST_F(apiWrite, AModificationRefusedByAUniqueIndexChangesNothing) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    auto before = walks();
    ASSERT_EQ(go("A1"), 0);
    std::string old = stored(1);
    std::string clash = row("ZED", "999", "B2");
    EXPECT_EQ(DBMODIFY(db, clash.data()), DB_ERR_DUPLICATE);
    EXPECT_EQ(stored(1), old);
    EXPECT_EQ(walks(), before);
    check_trees();
    reopen();
    EXPECT_EQ(walks(), before);
}

// New names crowd into one leaf until it must split, and the split's write
// fails (a full disk): the modification is refused, and the index whose new
// key could not be added holds the old key again, as the others do.
TEST_F(apiWrite, AModificationWhoseSplitFailsKeepsTheOldKey) {
    char name[8], code[8];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(name, sizeof name, "A%03d", i);
        std::snprintf(code, sizeof code, "C%03d", i);
        ASSERT_EQ(write(name, "1", code), 0);
    }
    bool injected = false;
    int32_t moved = 0;
    for (int i = 0; i < 40 && !injected; ++i) {
        if (i == 20) continue;
        std::snprintf(code, sizeof code, "C%03d", i);
        ASSERT_EQ(go(code), 0);
        moved = db->rec_no;
        std::string old = stored(moved);
        std::snprintf(name, sizeof name, "A020%c", 'a' + i);
        std::string rec = row(name, "1", code);
        FaultHost::Scope faults;
        // Write 1 is the record; write 2 can only be a split's new block.
        FaultHost::plan(FaultPlan{host::bit(Call::write), 2});
        int16_t rc = DBMODIFY(db, rec.data());
        injected = FaultHost::injected();
        if (injected) {
            EXPECT_EQ(rc, DB_ERR_IO);
            EXPECT_EQ(stored(moved), old);
        } else {
            ASSERT_EQ(rc, 0);
        }
    }
    ASSERT_TRUE(injected) << "no modification split a leaf";
    check_trees();
    for (const auto& recs : walks()) EXPECT_EQ(recs.size(), 40u);
    reopen();
    check_trees();
    for (const auto& recs : walks()) EXPECT_EQ(recs.size(), 40u);
}

// The undo of an index that took its new key must put the old key back; when
// that needs a split whose write fails, the modification reports -90 rather
// than the refusal that started the undo. Leaves of NAME (25 keys each):
// A000-A012, A013-A025, then A026-A050, full. Taking out A025, the highest
// key of its leaf, lowers its parent's key, so putting it back goes to the
// full leaf after it.
TEST_F(apiWrite, AnUndoThatCannotPutAnOldKeyBackIsReported) {
    char name[8], code[8];
    for (int i = 0; i <= 50; ++i) {
        std::snprintf(name, sizeof name, "A%03d", i);
        std::snprintf(code, sizeof code, "C%03d", i);
        ASSERT_EQ(write(name, "1", code), 0);
    }
    ASSERT_EQ(go("C025"), 0);
    // NAME takes its new key in the first leaf; CODE refuses its key.
    std::string clash = row("A001X", "1", "C000");
    FaultHost::Scope faults;
    // Writes 1 to 4 are the table's header with its change counter raised
    // (the handle shares its table), the record and what the key moves
    // write; write 5 can only be the split's.
    FaultHost::plan(FaultPlan{host::bit(Call::write), 5});
    EXPECT_EQ(DBMODIFY(db, clash.data()), DB_ERR_UNDO);
    EXPECT_TRUE(FaultHost::injected());
}

TEST_F(apiWrite, AnUndoThatCannotWriteTheOldRecordBackIsReported) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    ASSERT_EQ(go("A1"), 0);
    std::string clash = row("ZED", "999", "B2");
    FaultHost::Scope faults;
    // Writes 1 to 5 are the table's header with its change counter raised
    // (the handle shares its table), the new record and what the key moves
    // write; the sixth is the old record written back.
    FaultHost::plan(FaultPlan{host::bit(Call::write), 6});
    EXPECT_EQ(DBMODIFY(db, clash.data()), DB_ERR_UNDO);
    EXPECT_TRUE(FaultHost::injected());
    EXPECT_EQ(stored(1), clash) << "the table keeps the new record";
}

TEST_F(apiWrite, ModifyingNeedsALiveCurrentRecord) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    std::string rec = row("X", "1", "X1");
    EXPECT_EQ(DBMODIFY(db, rec.data()), DB_ERR_BOF) << "no record read yet";
    ASSERT_EQ(go("A1"), 0);
    std::string buf = blank_record(db);
    ASSERT_EQ(DBDELETE(db, buf.data()), 0);
    std::string before = stored(1);
    EXPECT_EQ(DBMODIFY(db, rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(stored(1), before);
    {
        FaultHost::Scope faults;
        FaultHost::plan(FaultPlan{host::bit(Call::alloc), 1});
        EXPECT_EQ(DBMODIFY(db, rec.data()), DB_ERR_NOMEM);
    }
}

TEST_F(apiWrite, AModificationActsOnTheRecordLastRead) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(go("A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    std::string rec = row("CLARK", "300", "C3");
    EXPECT_EQ(DBMODIFY(db, rec.data()), 0);
    EXPECT_EQ(stored(1), rec);
    EXPECT_EQ(field(db, stored(2), "NAME"), "BAKER     ");
}

TEST_F(apiWrite, DeletedRecordsArePassedOverAndErasedOnesNeverReached) {
    for (const char* code : {"A1", "B2", "C3"}) ASSERT_EQ(write(code, "1", code), 0);
    std::string rec = blank_record(db);
    ASSERT_EQ(go("B2"), 0);
    ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    EXPECT_EQ(rec[0], '*');
    EXPECT_EQ(DBDELETE(db, rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(DBERASE(db, rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(go("B2"), DB_ERR_DELETED) << "a deleted record keeps its entries";

    ASSERT_EQ(go("C3"), 0);
    ASSERT_EQ(DBERASE(db, rec.data()), 0);
    EXPECT_EQ(rec[0], '*');
    EXPECT_EQ(walks(), (std::vector<std::vector<int32_t>>{{1}, {1}, {1}}));
    EXPECT_EQ(walk_backward(db, "NAME").recs, (std::vector<int32_t>{1}));
    EXPECT_EQ(go("C3"), DB_ERR_EOF);
    check_trees();
}

TEST_F(apiWrite, RewritingRevivesDeletedAndErasedRecords) {
    for (const char* code : {"A1", "B2", "C3"}) ASSERT_EQ(write(code, "1", code), 0);
    std::string rec = blank_record(db);
    EXPECT_EQ(DBREWRITE(db, rec.data()), DB_ERR_BOF);

    ASSERT_EQ(go("B2"), 0);
    ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    rec[0] = ' ';
    EXPECT_EQ(DBREWRITE(db, rec.data()), 0);
    EXPECT_EQ(walk_forward(db, "CODE").recs, (std::vector<int32_t>{1, 2, 3})) << "entries intact";

    ASSERT_EQ(go("C3"), 0);
    ASSERT_EQ(DBERASE(db, rec.data()), 0);
    rec[0] = ' ';
    EXPECT_EQ(DBREWRITE(db, rec.data()), 0);
    EXPECT_EQ(stored(3)[0], ' ') << "live again";
    // Equal amounts stand newest first.
    EXPECT_EQ(walks(), (std::vector<std::vector<int32_t>>{{1, 2}, {2, 1}, {1, 2}})) << "without entries";
}

TEST_F(apiWrite, AReadOnlyTableRefusesDeletion) {
    // Two records, so that erasing one changes index blocks in the caches
    // only (the last entry's removal would rewrite the root in the file).
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    DBCLOSE(db);
    TextList idx{"NAME", "NAME", "C10", "AMT", "AMT", "N", "CODE", "CODE", "C4U"};
    db = DBSOPEN(path("t").c_str(), idx, DB_READ);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(go("A1"), 0);
    std::string rec = blank_record(db);
    EXPECT_EQ(DBDELETE(db, rec.data()), DB_ERR_READONLY);
    EXPECT_EQ(DBERASE(db, rec.data()), DB_ERR_READONLY);
    EXPECT_EQ(stored(1)[0], ' ');
    EXPECT_EQ(walk_forward(db, "NAME").recs, std::vector<int32_t>{2}) << "the keys are out already";
}

TEST_F(apiWrite, ErasingARecordWithoutEntriesStopsAtTheFirstIndex) {
    ASSERT_EQ(write("ADAMS", "100", "A1"), 0);
    ASSERT_EQ(write("BAKER", "150", "B2"), 0);
    std::string rec = blank_record(db);
    ASSERT_EQ(go("A1"), 0);
    ASSERT_EQ(DBERASE(db, rec.data()), 0);
    rec[0] = ' ';
    ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
    int16_t rc = DBERASE(db, rec.data());
    EXPECT_TRUE(rc == DB_ERR_NOMATCH || rc == DB_ERR_EOF) << rc;
    EXPECT_EQ(stored(1)[0], ' ') << "not marked";
}

// Every host call a write or a modification makes, failed in turn: only the
// codes the operation may answer come back, and the trees stay sound.
TEST_F(apiWrite, HostFailuresGiveTheirCodes) {
    for (int i = 0; i < 40; ++i) {
        std::string code = "K" + std::to_string(i);
        ASSERT_EQ(write(("N" + std::to_string(i % 7)).c_str(), std::to_string(i % 5).c_str(), code.c_str()), 0);
    }
    DBCLOSE(db);
    db = nullptr;
    const char* files[] = {"t.DBF", "NAME.NDX", "AMT.NDX", "CODE.NDX"};
    std::vector<std::vector<uint8_t>> pristine;
    for (const char* f : files) pristine.push_back(read_file(path(f)));
    const uint32_t mask = host::bit(Call::read) | host::bit(Call::write) | host::bit(Call::seek) |
                          host::bit(Call::alloc) | host::bit(Call::size) | host::bit(Call::truncate);
    for (int op = 0; op < 2; ++op) {
        bool injected = true;
        for (int64_t n = 1; injected && n < 200; ++n) {
            DBCLOSE(db);
            for (size_t f = 0; f < std::size(files); ++f) write_file(path(files[f]), pristine[f]);
            open(false);
            ASSERT_EQ(go("K3"), 0);
            std::string rec = row("MOVED", "77", op == 0 ? "NEW" : "K5");
            int16_t rc;
            {
                FaultHost::Scope faults;
                FaultHost::plan(FaultPlan{mask, n});
                rc = op == 0 ? DBWRITE(db, rec.data()) : DBMODIFY(db, rec.data());
                injected = FaultHost::injected();
            }
            const std::vector<int16_t> allowed = op == 0
                ? std::vector<int16_t>{0, DB_ERR_IO, DB_ERR_SEEK, DB_ERR_EOF, DB_ERR_NOMEM}
                : std::vector<int16_t>{DB_ERR_DUPLICATE, DB_ERR_IO, DB_ERR_SEEK, DB_ERR_EOF, DB_ERR_NOMEM,
                                       DB_ERR_UNDO};
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), rc), allowed.end())
                << "op " << op << " call " << n << " gave " << rc;
            check_trees();
            if (op == 0 && rc != 0) {
                EXPECT_EQ(record_count(db), 40) << "call " << n << ": the refused append is still counted";
                // Unless cutting the file was what failed, no byte of it stays.
                if (FaultHost::injected_call() != Call::truncate) {
                    EXPECT_EQ(read_file(path("t.DBF")).size(), db->dbf->h.header_length + 40u * db->dbf->h.record_length)
                        << "call " << n;
                }
            }
            if (!injected) {
                EXPECT_EQ(rc, op == 0 ? 0 : DB_ERR_DUPLICATE);
            }
        }
        EXPECT_FALSE(injected) << "the sweep did not reach the end";
    }
}

}  // namespace
}  // namespace tabulo::test
