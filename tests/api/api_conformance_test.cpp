// Points of the flat functions that the other suites leave open: where an
// index list of more than seven entries is refused (after the table and the
// seven indexes before it, so their own failures come first), and the undo
// of a modification that goes on putting old keys back when taking a new
// key out fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;
using host::Call;
using host::FaultHost;
using host::FaultPlan;

class apiConformance : public TempDirTest {};

// An index list of eight entries on NAME; `bad_second` gives the second
// entry a key type no index takes.
std::vector<const char*> eight_entries(bool bad_second) {
    static const char* const tags[] = {"I1", "I2", "I3", "I4", "I5", "I6", "I7", "I8"};
    std::vector<const char*> list;
    for (const char* t : tags) list.insert(list.end(), {t, "NAME", "C10"});
    if (bad_second) list[5] = "X1";
    list.push_back(nullptr);
    return list;
}

TEST_F(apiConformance, AnEighthEntryIsRefusedOnlyWhenItIsReached) {
    TextList fields{"NAME", "C10"};
    // A table with the indexes I1 and I2 only.
    dBASE3* db = DBCREAT(path("t").c_str(), fields, TextList{"I1", "NAME", "C10", "I2", "NAME", "C10"});
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);

    struct Case {
        const char* what;
        bool create;
        std::string table;
        bool bad_second;
        int16_t code;
        const char* module;  // recorded module, or null when the location stays
    } cases[] = {
        {"open: no table", false, path("absent"), false, DB_ERR_DBF, nullptr},
        {"open: third index missing", false, path("t"), false, DB_ERR_NDX, nullptr},
        {"create: eight good entries", true, path("c"), false, DB_ERR_TOOMANY, nullptr},
        {"create: second entry refused", true, path("d"), true, DB_ERR_DEFINITION, "NCREAT"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> list = eight_entries(c.bad_second);
        std::strcpy(__err_func, "BEFORE");
        CountingHost::Scope counting;
        dBASE3* got = c.create ? DBCREAT(c.table.c_str(), fields, list.data())
                               : DBSOPEN(c.table.c_str(), list.data(), DB_READWRITE);
        EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(DBERRORNO(), c.code) << c.what;
        if (c.module) {
            EXPECT_STREQ(__err_func, c.module) << c.what;
        } else if (c.code == DB_ERR_TOOMANY) {
            EXPECT_STREQ(__err_func, "BEFORE") << c.what;
        }
        EXPECT_EQ(CountingHost::files, 0) << c.what;
        EXPECT_EQ(CountingHost::blocks, 0) << c.what;
    }
    // The refused creation of eight entries made the table and the seven
    // index files before the eighth; they stay on disk, complete.
    EXPECT_TRUE(fs::exists(path("c.DBF")));
    for (const char* f : {"I1.NDX", "I3.NDX", "I7.NDX"}) {
        std::error_code ec;
        EXPECT_EQ(fs::file_size(path(f), ec), 1024u) << f;
    }
    EXPECT_FALSE(fs::exists(path("I8.NDX")));
    db = DBSOPEN(path("c").c_str(), TextList::tags({"I7"}), DB_READWRITE);
    EXPECT_NE(db, nullptr);
    DBCLOSE(db);
}

// DBMODIFY refused by a unique index after the first index has moved its
// entry: the undo takes the new key out of the first index and puts the old
// one back. When the host fails the removal (here: the first index holds
// only this record, so taking its last entry out writes the emptied root),
// the old key still goes back, and the refusal is what is reported.
TEST_F(apiConformance, AModifyUndoPutsTheOldKeyBackWhenTheRemovalFails) {
    TextList fields{"NAME", "C10", "CODE", "C4"};
    TextList both{"NAME", "NAME", "C10", "CODE", "CODE", "C4U"};
    const std::string t = path("t");
    dBASE3* db = DBCREAT(t.c_str(), fields, both);
    ASSERT_NE(db, nullptr);
    std::string adams = make_record(db, {{"NAME", "ADAMS"}, {"CODE", "A1"}});
    ASSERT_EQ(DBWRITE(db, adams.data()), 0);
    DBCLOSE(db);
    // BAKER reaches the unique index only.
    db = DBSOPEN(t.c_str(), TextList::tags({"CODE"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    std::string baker = make_record(db, {{"NAME", "BAKER"}, {"CODE", "B2"}});
    ASSERT_EQ(DBWRITE(db, baker.data()), 0);
    DBCLOSE(db);
    const std::vector<std::string> files{"t.DBF", "NAME.NDX", "CODE.NDX"};
    std::vector<std::vector<uint8_t>> pristine;
    for (const std::string& f : files) pristine.push_back(read_file(path(f)));

    // Runs the refused modification with the n-th table or index write
    // failed (0: none); answers its code and the writes it made.
    auto modify = [&](int64_t fail_at, int64_t* writes) {
        for (size_t f = 0; f < files.size(); ++f) write_file(path(files[f]), pristine[f]);
        // Alone with its files, so that the writes counted are the engine's
        // own, without those that end each step of a shared handle.
        dBASE3* h = DBSOPEN(t.c_str(), TextList::tags({"NAME", "CODE"}), DB_READWRITE | DB_DENY_WRITE);
        EXPECT_NE(h, nullptr);
        if (!h) return int16_t{0};
        std::string key = "A1", rec = blank_record(h);
        EXPECT_EQ(DBREADIDX(h, "CODE", key.data(), rec.data()), 0);
        std::string clash = make_record(h, {{"NAME", "ZED"}, {"CODE", "B2"}});
        int16_t rc;
        {
            FaultHost::Scope faults;
            FaultHost::plan(FaultPlan{host::bit(Call::write), fail_at});
            rc = DBMODIFY(h, clash.data());
            *writes = FaultHost::calls(Call::write);
            EXPECT_EQ(FaultHost::injected(), fail_at != 0);
        }
        EXPECT_EQ(walk_forward(h, "NAME").recs, std::vector<int32_t>{1}) << "fail at " << fail_at;
        EXPECT_EQ(walk_forward(h, "CODE").recs, (std::vector<int32_t>{1, 2})) << "fail at " << fail_at;
        DBCLOSE(h);
        return rc;
    };

    int64_t writes = 0;
    ASSERT_EQ(modify(0, &writes), DB_ERR_DUPLICATE);
    // The writes: the table's header marked, the new record, NAME's header
    // marked as changed, CODE's too (its old key comes out before the new
    // one is refused), the emptied root of NAME twice (the move, then the
    // undo), the old record back.
    ASSERT_EQ(writes, 7);
    EXPECT_EQ(modify(writes - 1, &writes), DB_ERR_DUPLICATE);

    db = DBSOPEN(t.c_str(), TextList::tags({"NAME", "CODE"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    std::string rec = blank_record(db);
    std::string key = "ADAMS";
    EXPECT_EQ(DBREADIDX(db, "NAME", key.data(), rec.data()), 0) << "the old key reached the file";
    EXPECT_EQ(rec, adams);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
