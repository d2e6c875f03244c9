// The database handle: open, create, index building, close, flush, record
// length and error number, with the failure tables as cases and the checks
// the library makes of index lists, handles and texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/handle.h"
#include "common/le.h"
#include "api_support.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

// Field list as name and type pairs. A record takes 16 bytes: 10 for NAME, 5 for CITY and one more
// byte in front of the fields, which is why DBRECLEN is expected to give 16.
TextList kPeople{"NAME", "C10", "CITY", "C5"};

// The fixture keeps only a path, no open handle, so a test must close every handle it opens
// itself; there is no TearDown here to do it.
class apiHandle : public TempDirTest {
protected:
    std::string table() const { return path("people"); }

    // A table of people with the index NAME (and the given records).
    void make_people(const std::vector<const char*>& names, bool delete_all = false) {
        // Index lists come in groups of three: tag, key expression, key type.
        TextList idx{"NAME", "NAME", "C10"};
        dBASE3* db = DBCREAT(table().c_str(), kPeople, idx);
        ASSERT_NE(db, nullptr);
        for (const char* n : names) {
            std::string rec = make_record(db, {{"NAME", n}, {"CITY", "ROME"}});
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        // delete_all never changes inside the loop, so the break is the only normal way out: the
        // first record in NAME order is deleted again and again until DBREADFIRST finds none. A
        // failed ASSERT here leaves only this helper, not the test that called it.
        while (delete_all) {
            std::string rec = blank_record(db);
            if (DBREADFIRST(db, "NAME", rec.data()) != 0) break;
            ASSERT_EQ(DBDELETE(db, rec.data()), 0);
        }
        // Closed here so that the caller starts from the files alone and opens them in its own
        // way.
        DBCLOSE(db);
    }
};

TEST_F(apiHandle, CreatedHandleHasItsIndexesAndNoPosition) {
    TextList idx{"NAME", "NAME", "C10", "CITY", "CITY", "C5"};
    dBASE3* db = DBCREAT(table().c_str(), kPeople, idx);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBERRORNO(), 0);
    EXPECT_EQ(db->key_su, 2);
    EXPECT_STREQ(db->ip[0].name, "NAME");
    EXPECT_STREQ(db->ip[1].name, "CITY");
    // A new handle has no current index and no current record until a read selects them.
    EXPECT_EQ(db->ndx_ptr, nullptr);
    EXPECT_EQ(db->rec_no, 0);
    EXPECT_EQ(DBRECLEN(db), 16);
    DBCLOSE(db);
    // Each index file is named after its tag and lies in the directory of the table.
    EXPECT_TRUE(fs::exists(path("NAME.NDX")));
    EXPECT_TRUE(fs::exists(path("CITY.NDX")));
}

TEST_F(apiHandle, SevenIndexesOpenAndEightAreRefusedLeavingNothing) {
    const char* tags[] = {"I1", "I2", "I3", "I4", "I5", "I6", "I7", "I8"};
    std::vector<const char*> list;
    // Eight groups of three give 24 pointers; the null after them ends the list.
    for (const char* t : tags) list.insert(list.end(), {t, "NAME", "C10"});
    list.push_back(nullptr);
    // The first 21 pointers are seven whole groups. The copy stops short of the list's own null,
    // so it needs a terminator added.
    std::vector<const char*> seven(list.begin(), list.begin() + 21);
    seven.push_back(nullptr);

    dBASE3* db = DBCREAT(table().c_str(), kPeople, seven.data());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->key_su, 7);
    DBCLOSE(db);

    // The same list serves for opening: DBSOPEN takes the tag of each group and passes over the
    // other two texts.
    db = DBSOPEN(table().c_str(), seven.data(), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);

    // Marker values that no call would store: if they are still there at the end, the refusal did
    // not touch the error location, although it did set DBERRORNO.
    std::strcpy(__err_func, "BEFORE");
    __err_line = 4321;
    {
        // The counts are of files and blocks still held, so zero means that everything taken was
        // given back.
        CountingHost::Scope counting;
        EXPECT_EQ(DBSOPEN(table().c_str(), list.data(), DB_READWRITE), nullptr);
        EXPECT_EQ(DBERRORNO(), DB_ERR_TOOMANY);
        EXPECT_EQ(DBCREAT(path("other").c_str(), kPeople, list.data()), nullptr);
        EXPECT_EQ(DBERRORNO(), DB_ERR_TOOMANY);
        EXPECT_EQ(CountingHost::files, 0);
        EXPECT_EQ(CountingHost::blocks, 0);
    }
    EXPECT_STREQ(__err_func, "BEFORE");
    EXPECT_EQ(__err_line, 4321);
    // Only I8 can be tested for, since I1 to I7 were made by the successful create above.
    EXPECT_FALSE(fs::exists(path("I8.NDX")));
}

TEST_F(apiHandle, OpenFailuresCloseWhatWasOpened) {
    make_people({"ADAMS"});
    // Nulls in the second and third places do not end the list; only a null tag does. If they did,
    // the open would stop after the first NAME and succeed instead of failing on MISSING.
    TextList three{"NAME", nullptr, nullptr, "NAME", nullptr, nullptr, "MISSING", nullptr, nullptr};
    TextList none = TextList::tags({"MISSING"});
    struct Case {
        const char* what;
        std::string table;
        const char* const* list;
        int16_t code;
    } cases[] = {
        {"no table", path("absent"), nullptr, DB_ERR_DBF},
        {"third index missing", table(), three, DB_ERR_NDX},
        {"only index missing", table(), none, DB_ERR_NDX},
    };
    for (const Case& c : cases) {
        // The scope ends with each pass, so the successful open after the loop is not counted. In
        // the second case the table and two opens of NAME have to be undone when MISSING fails.
        CountingHost::Scope counting;
        EXPECT_EQ(DBSOPEN(c.table.c_str(), c.list, DB_READWRITE), nullptr) << c.what;
        EXPECT_EQ(DBERRORNO(), c.code) << c.what;
        EXPECT_EQ(CountingHost::files, 0) << c.what;
        EXPECT_EQ(CountingHost::blocks, 0) << c.what;
    }
    // A successful open stores 0 again.
    dBASE3* db = DBSOPEN(table().c_str(), TextList::tags({"NAME"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBERRORNO(), 0);
    DBCLOSE(db);
}

TEST_F(apiHandle, CreateFailingAtItsSecondIndexLeavesTheFilesMadeBefore) {
    // The first entry is good and the second has a key type that NCREAT refuses, so the failure
    // comes when the table and NAME.NDX already exist. Handles and memory are released, but the
    // files stay on disk.
    TextList idx{"NAME", "NAME", "C10", "BAD", "NAME", "X1"};
    CountingHost::Scope counting;
    EXPECT_EQ(DBCREAT(table().c_str(), kPeople, idx), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_DEFINITION);
    EXPECT_STREQ(__err_func, "NCREAT");
    EXPECT_EQ(CountingHost::files, 0);
    EXPECT_EQ(CountingHost::blocks, 0);
    EXPECT_TRUE(fs::exists(path("people.DBF")));
    // Two blocks of 512 bytes: the header and one node block, so the first index was written out
    // completely.
    EXPECT_EQ(fs::file_size(path("NAME.NDX")), 1024u);
}

TEST_F(apiHandle, OverlongOrMissingTextsAreRefusedBeforeAnythingIsMade) {
    // One character over the longest accepted expression, 99.
    std::string expr100(100, 'N');
    struct Case {
        const char* what;
        std::vector<const char*> list;
        bool for_open;  // DBSOPEN reads only the tags
    } cases[] = {
        {"tag of 9", {"NINECHARS", "NAME", "C10", nullptr}, true},
        {"null expression", {"NAME", nullptr, "C10", nullptr}, false},
        {"null key type", {"NAME", "NAME", nullptr, nullptr}, false},
        {"expression of 100", {"NAME", expr100.c_str(), "C10", nullptr}, false},
        {"key type of 11", {"NAME", "NAME", "C10UUUUUUUU", nullptr}, false},
        {"second entry bad", {"NAME", "NAME", "C10", "LONGERTAG", "NAME", "C10", nullptr}, true},
    };
    for (const Case& c : cases) {
        // The whole list is checked before the first file is made: even the case whose first entry
        // is good must leave the directory empty.
        EXPECT_EQ(DBCREAT(path("fresh").c_str(), kPeople, c.list.data()), nullptr) << c.what;
        EXPECT_EQ(DBERRORNO(), DB_ERR_DEFINITION) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp.dir())) << c.what << ": a file was made";
    }
    // Made only now, because the loop above needs an empty directory.
    make_people({"ADAMS"});
    for (const Case& c : cases) {
        if (c.for_open) {
            EXPECT_EQ(DBSOPEN(table().c_str(), c.list.data(), DB_READWRITE), nullptr) << c.what;
            EXPECT_EQ(DBERRORNO(), DB_ERR_DEFINITION) << c.what;
        }
        char rec[64];
        EXPECT_EQ(DBCREATNDX(table().c_str(), c.list.data(), rec), DB_ERR_DEFINITION) << c.what;
        // These are the bad tags cut to 8 characters. A tag that was shortened instead of refused
        // would show up under such a name.
        EXPECT_FALSE(fs::exists(path("NINECHAR.NDX")));
        EXPECT_FALSE(fs::exists(path("LONGERTA.NDX")));
    }
    // An expression of 99 characters and a key type of 10 are accepted.
    std::string expr99 = "NAME" + std::string(95, ' ');
    TextList ok{"N99", expr99.c_str(), "C10UUUUUUU"};
    char rec[64];
    EXPECT_EQ(DBCREATNDX(table().c_str(), ok, rec), 0);
}

TEST_F(apiHandle, OpenWithTheCreationBitTouchesNothing) {
    make_people({"ADAMS", "BAKER"});
    auto before = read_file(path("people.DBF"));
    auto index_before = read_file(path("NAME.NDX"));
    // 0x8004 does not fit a signed 16-bit value, so the cast is needed; it keeps the bits and the
    // argument becomes negative.
    EXPECT_EQ(DBSOPEN(table().c_str(), TextList::tags({"NAME"}), static_cast<int16_t>(0x8004)), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_DBF);
    EXPECT_EQ(read_file(path("people.DBF")), before);
    EXPECT_EQ(read_file(path("NAME.NDX")), index_before);
}

// DBCREATNDX over prepared tables: (records, deleted all, key type, result,
// the record numbers the new index yields).
TEST_F(apiHandle, BuildsIndexesFromEveryLiveRecord) {
    struct Case {
        const char* what;
        std::vector<const char*> names;
        bool delete_all;
        const char* type;
        int16_t code;
        std::vector<int32_t> walk;
    } cases[] = {
        {"empty table", {}, false, "C10", 0, {}},
        {"all deleted", {"ADAMS", "BAKER"}, true, "C10", 0, {}},
        {"in key order", {"CLARK", "ADAMS", "BAKER"}, false, "C10", 0, {2, 3, 1}},
        {"unique with two equal keys", {"CLARK", "ADAMS", "CLARK", "BAKER"}, false, "C10U", DB_ERR_DUPLICATE, {2, 1}},
    };
    for (const Case& c : cases) {
        // Nothing exists to remove on the first pass, which fs::remove accepts. BYNAME.NDX of the
        // case before stays, so each build has to replace its old entries.
        fs::remove(path("people.DBF"));
        make_people(c.names, c.delete_all);
        TextList idx{"BYNAME", "NAME", c.type};
        char rec[64];
        // With the unique key type, record 1 (CLARK) and record 2 (ADAMS) go in, then record 3
        // repeats CLARK and ends the build. Record 4 (BAKER) is never reached, so the walk gives
        // 2, 1 and not 2, 4, 1. The index built so far stays usable.
        EXPECT_EQ(DBCREATNDX(table().c_str(), idx, rec), c.code) << c.what;
        dBASE3* db = DBSOPEN(table().c_str(), TextList::tags({"BYNAME"}), DB_READWRITE);
        ASSERT_NE(db, nullptr) << c.what;
        Walk w = walk_forward(db, "BYNAME");
        EXPECT_EQ(w.recs, c.walk) << c.what;
        EXPECT_EQ(w.end, DB_ERR_EOF) << c.what;
        DBCLOSE(db);
    }
}

TEST_F(apiHandle, BuildingReportsTheLastEntryAlone) {
    make_people({"ADAMS", "BAKER"});
    char rec[64];
    // An earlier failure is lost when the last entry succeeds: the first case answers 0 although
    // NOSUCH is no field. In the third case C15 fits CITY and NAME together, 5 + 10.
    struct Case {
        const char* what;
        TextList list;
        int16_t code;
    } cases[] = {
        {"first fails, second builds", {"BAD", "NOSUCH", "C10", "GOOD", "NAME", "C10"}, 0},
        {"first builds, second fails", {"GOOD2", "NAME", "C10", "BAD2", "NOSUCH", "C10"}, DB_ERR_NAME},
        {"second key type refused", {"GOOD3", "CITY+NAME", "C15", "BAD4", "NAME", "Q"}, DB_ERR_DEFINITION},
    };
    for (const Case& c : cases) EXPECT_EQ(DBCREATNDX(table().c_str(), c.list, rec), c.code) << c.what;
    // GOOD was built after a failed entry and GOOD2 before one, so a failure neither stops the
    // later entries nor undoes the earlier ones.
    dBASE3* db = DBSOPEN(table().c_str(), TextList::tags({"GOOD", "GOOD2"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(walk_forward(db, "GOOD").recs, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(walk_forward(db, "GOOD2").recs, (std::vector<int32_t>{1, 2}));
    DBCLOSE(db);
    EXPECT_EQ(DBCREATNDX(path("absent").c_str(), TextList{"X", "NAME", "C10"}, rec), DB_ERR_DBF);
}

TEST_F(apiHandle, AHandleWithoutIndexesReadsNothingAndFlushesNothing) {
    dBASE3* db = DBCREAT(table().c_str(), kPeople, TextList{});
    ASSERT_NE(db, nullptr);
    std::string rec = make_record(db, {{"NAME", "ADAMS"}});
    // Writing needs no index, but reading in order does, so the next call is refused.
    EXPECT_EQ(DBWRITE(db, rec.data()), 0);
    EXPECT_EQ(DBREADFIRST(db, "NAME", rec.data()), DB_ERR_VALUE);
    EXPECT_EQ(NDXFLUSH(db), 0);
    DBCLOSE(db);
}

// NDXFLUSH is a checkpoint: the node blocks, then the header with the mark
// of an index being changed cleared.
TEST_F(apiHandle, FlushWritesNodeBlocksThenTheHeader) {
    dBASE3* db = DBCREAT(table().c_str(), kPeople, TextList{"NAME", "NAME", "C10"});
    ASSERT_NE(db, nullptr);
    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), TextList::tags({"NAME"}), DB_READWRITE);
    ASSERT_NE(db, nullptr);
    for (const char* n : {"ADAMS", "BAKER"}) {
        std::string rec = make_record(db, {{"NAME", n}});
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    // Read while the handle is open and before the flush, to show that the mark is already on
    // disk.
    auto before = read_file(path("NAME.NDX"));
    ASSERT_EQ(NDXFLUSH(db), 0);
    auto after = read_file(path("NAME.NDX"));
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_EQ(before[124], 1) << "marked from the first change on";
    EXPECT_EQ(after[124], 0);
    // The mark is cleared in the old copy too, so that the comparison covers the other bytes of
    // the 512-byte header.
    before[124] = 0;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 512, after.begin())) << "only the mark changed";
    EXPECT_EQ(after[512], 2) << "block 1 holds the two entries";
    // The first key begins 12 bytes into block 1, at file offset 524.
    EXPECT_EQ(std::string(after.begin() + 512 + 12, after.begin() + 512 + 17), "ADAMS");
    // The table's header counts the two records now, still marked as open.
    auto header = read_file(path("people.DBF"));
    EXPECT_EQ(load_i32(&header[4]), 2);
    // Byte 30 of the table header is 1 while the table is open for changes; the flush leaves it
    // set and only the close clears it.
    EXPECT_EQ(header[30], 1);
    DBCLOSE(db);
    EXPECT_EQ(read_file(path("people.DBF"))[30], 0);
}

TEST_F(apiHandle, NullHandlesAndTextsAreRefused) {
    char rec[64] = {};
    char key[16] = "A";
    EXPECT_EQ(DBSOPEN(nullptr, nullptr, DB_READWRITE), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NODESC);
    EXPECT_EQ(DBCREAT(nullptr, kPeople, nullptr), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NODESC);
    EXPECT_EQ(DBCREAT(table().c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(DBCREATNDX(nullptr, TextList{}, rec), DB_ERR_NODESC);
    EXPECT_EQ(DBCREATNDX(table().c_str(), TextList{}, nullptr), DB_ERR_NODESC);
    // Returns nothing to compare; the test passes if the call simply comes back.
    DBCLOSE(nullptr);
    const int16_t results[] = {
        NDXFLUSH(nullptr), DBRECLEN(nullptr), DBREADFIRST(nullptr, "A", rec), DBREADLAST(nullptr, "A", rec),
        DBREADNEXT(nullptr, rec), DBREADPRIOR(nullptr, rec), DBREADIDX(nullptr, "A", key, rec),
        DBWRITE(nullptr, rec), DBMODIFY(nullptr, rec), DBREWRITE(nullptr, rec), DBDELETE(nullptr, rec),
        DBERASE(nullptr, rec), DBGETDATA(nullptr, rec, "NAME", key), DBSETDATA(nullptr, rec, "NAME", "X"),
        DBSETNUMDATA(nullptr, rec, "NAME", 1.0), DBSETTODAY(nullptr, rec, "NAME"), DBLOCK(nullptr),
        DBUNLOCK(nullptr), _DUMPCASHE(nullptr),
    };
    // A braced list is evaluated from left to right, so the number printed is the call's place in
    // the list, counted from 0.
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], DB_ERR_NODESC) << "call " << i;

    dBASE3* db = DBCREAT(table().c_str(), kPeople, TextList{"NAME", "NAME", "C10"});
    ASSERT_NE(db, nullptr);
    std::string r = make_record(db, {{"NAME", "ADAMS"}});
    // The handle is good this time, so each refusal is due to the one null text or buffer.
    const int16_t texts[] = {
        DBREADFIRST(db, nullptr, r.data()), DBREADLAST(db, nullptr, r.data()),
        DBREADIDX(db, nullptr, key, r.data()), DBREADIDX(db, "NAME", nullptr, r.data()),
        DBREADFIRST(db, "NAME", nullptr), DBWRITE(db, nullptr), DBGETDATA(db, r.data(), nullptr, key),
        DBGETDATA(db, r.data(), "NAME", nullptr), DBSETDATA(db, r.data(), nullptr, "X"),
        DBSETDATA(db, r.data(), "NAME", nullptr), DBSETNUMDATA(db, r.data(), nullptr, 1.0),
        DBSETTODAY(db, r.data(), nullptr),
    };
    for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(texts[i], DB_ERR_NODESC) << "call " << i;
    // DBWRITE with a null record was among the calls, and it must not have added an empty one.
    EXPECT_EQ(record_count(db), 0) << "a refused call wrote";
    DBCLOSE(db);
}

TEST_F(apiHandle, TheLoadEntryRanOnceAndTheExitProcedureClosesNothing) {
    // Read before the direct calls to LIBMAIN below, so they cannot affect the count.
    EXPECT_EQ(api::load_count(), 1);
    EXPECT_EQ(LIBMAIN(0, 0, 0, ""), 1);
    EXPECT_EQ(LIBMAIN(1, 2, 512, "args"), 1);
    dBASE3* db = DBCREAT(table().c_str(), kPeople, TextList{});
    ASSERT_NE(db, nullptr);
    // The exit procedure leaves open handles alone, so closing them remains the caller's duty.
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(DBRECLEN(db), 16) << "the handle outlives the exit procedure";
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
