// DB3 construction, opening, creating, index building and closing: what is
// left open, created and counted after each path, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>

#include "db3_fixture.h"
#include "host/fault_host.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;
namespace fs = std::filesystem;

// Eight indexes on NAME: one more than an object holds.
const char* const kEightIndexes[] = {"T1", "NAME", "C10", "T2", "NAME", "C10", "T3", "NAME", "C10",
                                     "T4", "NAME", "C10", "T5", "NAME", "C10", "T6", "NAME", "C10",
                                     "T7", "NAME", "C10", "T8", "NAME", "C10", nullptr};

// The count takes in "." and ".." and the descriptor opendir itself holds, so the number means
// something only when compared with another call's. If the directory can't be opened it is 0.
int open_descriptors() {
#ifdef _WIN32
    // With a constant result, a before and after comparison holds whatever the code under test
    // did.
    return 0;  // no count of a process's handles under Wine; the Linux build checks for leaks
#endif
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A file is opened by either host call, so both are added. The counts start afresh with each
// FaultHost::Scope: two scopes in EighthIndexEntry each arrive at 8.
int64_t files_opened() { return FaultHost::calls(Call::open) + FaultHost::calls(Call::creat); }

class DB3Open : public Db3Test {};

TEST_F(DB3Open, ObjectWithoutTableRefusesEveryMethod) {
    DB3 db;
    EXPECT_EQ(!db, 1);
    EXPECT_EQ(db.dbf, nullptr);
    EXPECT_EQ(db.key_su, 0);
    EXPECT_EQ(db.rec_no, 0);
    EXPECT_EQ(db.record, nullptr);
    char key[16] = "SMITH";
    char text[64] = {};
    // The lambdas put the calls off until the loop below, where each one meets the same object
    // without a table.
    const std::pair<const char*, std::function<int16_t()>> cases[] = {
        {"ReadFirst", [&] { return db.ReadFirst("NAME"); }},
        {"ReadLast", [&] { return db.ReadLast("NAME"); }},
        {"ReadIndex", [&] { return db.ReadIndex("NAME", key); }},
        {"ReadNext", [&] { return db.ReadNext(); }},
        {"ReadPrior", [&] { return db.ReadPrior(); }},
        {"GetData text", [&] { return db.GetData("NAME", text); }},
        {"GetData bytes", [&] { return db.GetData("NAME", reinterpret_cast<unsigned char*>(text)); }},
        {"SetData text", [&] { return db.SetData("NAME", "X"); }},
        {"SetData double", [&] { return db.SetData("NAME", 1.5); }},
        {"SetData int", [&] { return db.SetData("NAME", 7); }},
        {"SetToday", [&] { return db.SetToday("NAME"); }},
        {"Write", [&] { return db.Write(); }},
        {"Rewrite", [&] { return db.Rewrite(); }},
        {"Modify", [&] { return db.Modify(); }},
        {"Delete", [&] { return db.Delete(); }},
        {"Erase", [&] { return db.Erase(); }},
        {"RecordLength", [&] { return db.RecordLength(); }},
        {"Lock", [&] { return db.Lock(); }},
        {"Unlock", [&] { return db.Unlock(); }},
    };
    for (const auto& [what, call] : cases) EXPECT_EQ(call(), DB_ERR_NODESC) << what;
    // The numeric form returns the value itself and has no room for an error code, so a missing
    // table reads as 0.0, just like an unknown field name.
    EXPECT_EQ(db.GetData("NAME"), 0.0);
    // SetRecord's effect is checked through the buffer, which must stay null. The text is the 15
    // bytes of the two fields (10 + 5), without the leading deletion mark.
    db.SetRecord("SMITH     ROME ");
    EXPECT_EQ(db.record, nullptr);
    EXPECT_STREQ(key, "SMITH");

    // Overwriting the name first makes sure that FFINISH, found below, was put there by this Close
    // and not by one of the calls above.
    std::strcpy(__err_func, "-");
    db.Close();
    EXPECT_NE(std::strstr(__err_func, "FFINISH"), nullptr) << __err_func;
    EXPECT_EQ(!db, 1);
}

TEST_F(DB3Open, OpenWithEmptyListOpensTheTableAlone) {
    make_people({{"SMITH", "ROME"}});
    // Two ways to say "no indexes": a list that holds just its terminator, and no list at all.
    for (const char* const* list : {kNoIndexes, static_cast<const char* const*>(nullptr)}) {
        DB3 db;
        ASSERT_EQ(!db, 1);
        EXPECT_EQ(db.Open(table().c_str(), list, DB_READWRITE), 0);
        EXPECT_EQ(!db, 0);
        EXPECT_EQ(db.key_su, 0);
        EXPECT_EQ(db.RecordLength(), 16);
        // No index is open, so no tag can match. The refusal is the return value alone; ErrorNo
        // still gives the 0 of the successful open.
        EXPECT_EQ(db.ReadFirst("NAME"), DB_ERR_VALUE);
        EXPECT_EQ(db.ErrorNo(), 0);
    }
}

// The constructor that is also given the field list can make what is missing: the table, the memo
// file its M field needs, and one index file per entry, named by tag in the table's directory.
TEST_F(DB3Open, FourArgumentConstructorCreatesAMissingTable) {
    const char* const fields[] = {"NAME", "C10", "NOTE", "M", nullptr};
    const char* const indexes[] = {"BYNAME", "NAME", "C10", "UNAME", "NAME", "C10U", nullptr};
    DB3 db(path("notes").c_str(), fields, indexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    EXPECT_EQ(db.key_su, 2);
    EXPECT_EQ(db.ErrorNo(), 0);
    for (const char* f : {"notes.DBF", "notes.DBT", "BYNAME.NDX", "UNAME.NDX"})
        EXPECT_TRUE(fs::exists(path(f))) << f;
    EXPECT_EQ(db.ReadFirst("BYNAME"), DB_ERR_EOF);
    // One byte of deletion mark, 10 of NAME and 10 for the memo field, which stores a block number
    // in the record and its text in the .DBT file.
    EXPECT_EQ(db.RecordLength(), 1 + 10 + 10);
}

TEST_F(DB3Open, FourArgumentConstructorRebuildsEveryIndexWhenOneIsMissing) {
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}});
    {
        DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
        ASSERT_EQ(db.ReadIndex("NAME", const_cast<char*>(std::string("JONES").c_str())), 0);
        ASSERT_EQ(db.Delete(), 0);  // the entries stay in both indexes
    }
    // Only the city index goes. NAME.NDX stays on disk with its entry for the deleted JONES, which
    // is what lets the checks below tell a rebuilt name index from a reused one.
    ASSERT_TRUE(fs::remove(path("CITY.NDX")));
    DB3 db(table().c_str(), kPeopleFields, kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    EXPECT_EQ(db.key_su, 2);
    // These walks don't prove the rebuild by themselves, because walk passes over deleted records;
    // the key lookup below does.
    EXPECT_EQ(walk(db, "NAME", "NAME"), (std::vector<std::string>{"BROWN", "SMITH"}));
    EXPECT_EQ(walk(db, "CITY", "CITY"), (std::vector<std::string>{"LIMA", "ROME"}));
    // The name index was made afresh too: the deleted record has no entry.
    char jones[] = "JONES";
    EXPECT_EQ(db.ReadIndex("NAME", jones), DB_ERR_NOMATCH);
    // A failed lookup still fills the buffer, here with the record of the next higher key: SMITH
    // follows JONES, now that JONES has no entry.
    EXPECT_EQ(field(db, "NAME"), "SMITH");
}

// An index left marked by a writer that is gone (here: the files copied
// while the writer had changed the index on disk) is rebuilt by the
// four-argument constructor, as a missing one is.
TEST_F(DB3Open, FourArgumentConstructorRebuildsAnIndexLeftOpen) {
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}});
    const fs::path copy = path("copy");
    fs::create_directory(copy);
    {
        // Alone with its files, so that the table's count waits for the
        // close (a shared object writes it through with each step).
        DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE | DB_DENY_WRITE);
        ASSERT_EQ(!db, 0);
        for (int i = 0; i < 40; ++i) {  // enough for splits, which reach the disk at once
            ASSERT_EQ(db.SetData("NAME", ("N" + std::to_string(i)).c_str()), 0);
            // The city index is unique, so each row needs a city of its own, or Write would be
            // refused as a duplicate.
            ASSERT_EQ(db.SetData("CITY", ("C" + std::to_string(i)).c_str()), 0);
            ASSERT_EQ(db.Write(), 0);
        }
        // The copies must be taken while db is still open: its close would write the caches and
        // the table's count, and the copied index would no longer look interrupted.
        for (const char* f : {"people.DBF", "NAME.NDX", "CITY.NDX"}) fs::copy_file(path(f), copy / f);
    }
    // Byte 124 of the index file is the mark of a change under way. If it weren't set, the copy
    // would open normally and the rest of the test would show nothing.
    ASSERT_EQ(read_file((copy / "NAME.NDX").string())[124], 1) << "the copy was taken mid-change";
    const std::string copied = (copy / "people").string();
    {
        // Without the field list the constructor only opens, so the marked index is an error and
        // the object ends up with no table.
        DB3 plain(copied.c_str(), kPeopleIndexes, DB_READWRITE);
        EXPECT_EQ(!plain, 1);
        EXPECT_EQ(plain.ErrorNo(), DB_ERR_NDX);
    }
    DB3 db(copied.c_str(), kPeopleFields, kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0) << db.ErrorNo();
    // The copy's header counts the three records of the last close.
    EXPECT_EQ(walk(db, "NAME", "NAME"), (std::vector<std::string>{"BROWN", "JONES", "SMITH"}));
    // The 40 rows written before the copy are absent here too, since the rebuild takes its records
    // from the table as its header counts them.
    EXPECT_EQ(walk(db, "CITY", "CITY"), (std::vector<std::string>{"LIMA", "OSLO", "ROME"}));
}

TEST_F(DB3Open, EighthIndexEntry) {
    make_people({{"SMITH", "ROME"}});
    {
        DB3 maker;
        // The limit of seven applies to indexes an object holds open; CreatNdx builds all eight
        // and returns 0.
        ASSERT_EQ(maker.CreatNdx(table().c_str(), kEightIndexes), 0);
    }
    // A value that no call here gives, so that the 0 read from ErrorNo below must have been set by
    // the opens.
    __db_error = -77;
    {
        // Open leaves the table and seven indexes open, counted.
        FaultHost::Scope scope;
        DB3 db;
        // The eighth entry gives an error code, yet the object stays usable with what was opened
        // before it. A caller can't take a nonzero result to mean that there is no table.
        EXPECT_EQ(db.Open(table().c_str(), kEightIndexes, DB_READWRITE), DB_ERR_TOOMANY);
        EXPECT_EQ(!db, 0);
        EXPECT_EQ(db.key_su, 7);
        EXPECT_EQ(db.ErrorNo(), 0);  // from the opens that succeeded, not -30
        // The table and seven indexes; the eighth file isn't tried.
        EXPECT_EQ(files_opened(), 8);
        EXPECT_EQ(db.ReadFirst("T7"), 0);
        EXPECT_EQ(db.ReadFirst("T8"), DB_ERR_VALUE);
        db.Close();
        EXPECT_EQ(FaultHost::calls(Call::close), 8);
    }
    {
        // The constructor closes them again.
        FaultHost::Scope scope;
        DB3 db(table().c_str(), kEightIndexes, DB_READWRITE);
        EXPECT_EQ(!db, 1);
        EXPECT_EQ(db.key_su, 0);
        // ErrorNo doesn't tell why the constructor gave up, as the last open had succeeded. Only
        // the ! operator shows the failure.
        EXPECT_EQ(db.ErrorNo(), 0);
        EXPECT_EQ(files_opened(), 8);
        // Counted while db is still alive, so the eight closes come from the constructor and not
        // from the destructor.
        EXPECT_EQ(FaultHost::calls(Call::close), 8);
    }
}

TEST_F(DB3Open, CreatNdx) {
    const char* const by_name[] = {"BYNAME", "NAME", "C10", nullptr};
    const char* const unique_city[] = {"UCITY", "CITY", "C5U", nullptr};
    const char* const unique_then_name[] = {"UCITY", "CITY", "C5U", "BYNAME", "NAME", "C10", nullptr};
    const char* const name_then_unique[] = {"BYNAME", "NAME", "C10", "UCITY", "CITY", "C5U", nullptr};
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}});
    {
        // Two records now share a city: the unique build stops at the second.
        DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
        char brown[] = "BROWN";
        ASSERT_EQ(db.ReadIndex("NAME", brown), 0);
        // BROWN, the third record, moves from LIMA to ROME, the city of SMITH, the first record.
        // Rewrite can do this because the city index open here still has to be unique only when
        // the change is made through it.
        ASSERT_EQ(db.SetData("CITY", "ROME"), 0);
        ASSERT_EQ(db.Rewrite(), 0);
    }
    DB3 db;
    EXPECT_EQ(db.CreatNdx(table().c_str(), unique_city), DB_ERR_DUPLICATE);
    EXPECT_EQ(!db, 1);
    // The refused build leaves a file that opens, with the entries made before the duplicate: ROME
    // for SMITH and OSLO for JONES. In city order that reads JONES, SMITH, and BROWN is missing.
    ASSERT_EQ(db.Open(table().c_str(), unique_city, DB_READ), 0);
    EXPECT_EQ(walk(db, "UCITY", "NAME"), (std::vector<std::string>{"JONES", "SMITH"}));
    // The result is the last entry's alone.
    EXPECT_EQ(db.CreatNdx(table().c_str(), unique_then_name), 0);
    EXPECT_EQ(!db, 1);  // the open table was closed first
    // The same two entries in the other order give the other result. The name index is complete
    // both times, so an error from one entry doesn't stop the others, and a 0 doesn't vouch for
    // the earlier ones.
    EXPECT_EQ(db.CreatNdx(table().c_str(), name_then_unique), DB_ERR_DUPLICATE);
    ASSERT_EQ(db.Open(table().c_str(), by_name, DB_READ), 0);
    EXPECT_EQ(walk(db, "BYNAME", "NAME"), (std::vector<std::string>{"BROWN", "JONES", "SMITH"}));
    db.Close();

    {
        FaultHost::Scope scope;
        // A null list is no work: it succeeds without opening the table.
        EXPECT_EQ(db.CreatNdx(table().c_str(), nullptr), 0);
        EXPECT_EQ(files_opened(), 0);
    }
    {
        // Over a table whose every record is deleted: empty indexes.
        DB3 del(table().c_str(), by_name, DB_READWRITE);
        // Each pass deletes the first live record by name, and the next ReadFirst lands on the one
        // after it, until none is left and a nonzero code ends the loop.
        for (int16_t rc = del.ReadFirst("BYNAME"); rc == 0; rc = del.ReadFirst("BYNAME"))
            ASSERT_EQ(del.Delete(), 0);
    }
    // The two ROME records no longer clash, because deleted records give no entries to a build.
    EXPECT_EQ(db.CreatNdx(table().c_str(), name_then_unique), 0);
    ASSERT_EQ(db.Open(table().c_str(), name_then_unique, DB_READ), 0);
    EXPECT_EQ(db.ReadFirst("BYNAME"), DB_ERR_EOF);
    // An empty index answers ReadLast with end of file as well, not with DB_ERR_BOF.
    EXPECT_EQ(db.ReadLast("UCITY"), DB_ERR_EOF);
}

TEST_F(DB3Open, CloseTwiceClosesOnce) {
    make_people({{"SMITH", "ROME"}});
    // Opened after make_people, so that only the files of the object below are counted: the table
    // and two indexes, three closes.
    FaultHost::Scope scope;
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    db.Close();
    EXPECT_EQ(FaultHost::calls(Call::close), 3);
    EXPECT_EQ(!db, 1);
    db.Close();
    EXPECT_EQ(FaultHost::calls(Call::close), 3);
    EXPECT_NE(db.record, nullptr);  // kept for the next open
}

TEST_F(DB3Open, OpeningAgainClosesFirstAndEnlargesTheBuffer) {
    const char* const wide_fields[] = {"TEXT", "C200", nullptr};
    // The tag names a file in the same directory, so it must differ from NAME and CITY or Creat
    // would replace the indexes of the people table.
    const char* const wide_index[] = {"WTEXT", "TEXT", "C10", nullptr};
    make_people({});
    const std::string text(200, 'w');
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    // Kept only to compare addresses later; once the buffer has been enlarged it must not be read
    // through.
    char* first = db.record;
    ASSERT_EQ(db.SetData("NAME", "SMITH"), 0);
    ASSERT_EQ(db.SetData("CITY", "ROME"), 0);
    ASSERT_EQ(db.Write(), 0);  // its index entries are still in the cache
    // Creat on the open object: the people files are closed (and written).
    ASSERT_EQ(db.Creat(path("wide").c_str(), wide_fields, wide_index), 0);
    // A record of this table is 201 bytes, the deletion mark and 200 of text, and the buffer holds
    // at least one byte more.
    EXPECT_GE(db.record_size, 202);
    ASSERT_EQ(db.SetData("TEXT", text.c_str()), 0);
    ASSERT_EQ(db.Write(), 0);
    ASSERT_EQ(db.ReadFirst("WTEXT"), 0);
    EXPECT_EQ(field(db, "TEXT"), text);
    // Back on the narrow table, the larger buffer stays.
    char* wide = db.record;
    ASSERT_EQ(db.Open(table().c_str(), kPeopleIndexes, DB_READWRITE), 0);
    EXPECT_EQ(db.record, wide);
    EXPECT_NE(first, wide);
    // SMITH is reached through the city index, so the entries that were still cached when Creat
    // took over the object did get written.
    EXPECT_EQ(walk(db, "CITY", "NAME"), (std::vector<std::string>{"SMITH"}));
}

TEST_F(DB3Open, ErrorNoAfterAConstructorThatFoundNoTable) {
    DB3 db(path("missing").c_str(), kNoIndexes, DB_READWRITE);
    EXPECT_EQ(!db, 1);
    EXPECT_EQ(db.ErrorNo(), DB_ERR_DBF);
    make_people({});
    DB3 other(table().c_str(), kNoIndexes, DB_READWRITE);
    // The error number is shared by the objects, not kept in each: the successful open of other
    // has replaced the failure that db reported a moment ago.
    EXPECT_EQ(db.ErrorNo(), 0);
    // A missing index file: the table opened is closed again.
    const char* const missing_index[] = {"NAME", "NAME", "C10", "NOPE", "NAME", "C10", nullptr};
    DB3 third(table().c_str(), missing_index, DB_READWRITE);
    EXPECT_EQ(!third, 1);
    EXPECT_EQ(third.ErrorNo(), DB_ERR_NDX);
}

TEST_F(DB3Open, OpenNeverCreates) {
    make_people({{"SMITH", "ROME"}});
    auto before = read_file(path("people.DBF"));
    DB3 db;
    // The table exists, so a create flag that was let through could empty it. The flag is refused
    // instead, and the bytes of the file are compared to show that it wasn't touched.
    EXPECT_EQ(db.Open(table().c_str(), kNoIndexes, static_cast<int16_t>(DB_CREATE | DB_READWRITE)), DB_ERR_DBF);
    EXPECT_EQ(db.ErrorNo(), DB_ERR_DBF);
    EXPECT_EQ(!db, 1);
    EXPECT_EQ(read_file(path("people.DBF")), before);
}

TEST_F(DB3Open, RefusedArgumentsTouchNothing) {
    const std::string long_expr(100, 'N');
    const char* const long_tag[] = {"NINECHARS", "NAME", "C10", nullptr};
    const char* const over_long_expr[] = {"BAD", long_expr.c_str(), "C10", nullptr};
    const char* const null_expr[] = {"BAD", nullptr, "C10", nullptr};
    const char* const null_type[] = {"BAD", "NAME", nullptr, nullptr};
    const char* const long_type[] = {"BAD", "NAME", "C10UUUUUUUU", nullptr};
    // A bad entry after the eighth is refused too, before anything opens.
    const char* const nine_bad[] = {"T1", "NAME", "C10", "T2", "NAME", "C10", "T3", "NAME", "C10",
                                    "T4", "NAME", "C10", "T5", "NAME", "C10", "T6", "NAME", "C10",
                                    "T7", "NAME", "C10", "T8", "NAME", "C10", "LONGTAG99", "NAME", "C10",
                                    nullptr};
    make_people({{"SMITH", "ROME"}});
    // No table has this name. An Open that went as far as looking for it would return DB_ERR_DBF,
    // so DB_ERR_DEFINITION shows that the list was checked first.
    const std::string bad = path("bad");
    DB3 db(table().c_str(), kPeopleIndexes, DB_READWRITE);
    ASSERT_EQ(!db, 0);
    struct Case {
        const char* what;
        int16_t expected;
        std::function<int16_t()> call;
    };
    const Case cases[] = {
        {"Open null name", DB_ERR_NODESC, [&] { return db.Open(nullptr, kNoIndexes, DB_READWRITE); }},
        {"Creat null name", DB_ERR_NODESC, [&] { return db.Creat(nullptr, kPeopleFields, kNoIndexes); }},
        {"Creat null fields", DB_ERR_NODESC, [&] { return db.Creat(bad.c_str(), nullptr, kNoIndexes); }},
        {"CreatNdx null name", DB_ERR_NODESC, [&] { return db.CreatNdx(nullptr, kPeopleIndexes); }},
        {"Open long tag", DB_ERR_DEFINITION, [&] { return db.Open(bad.c_str(), long_tag, DB_READWRITE); }},
        {"Open ninth tag", DB_ERR_DEFINITION, [&] { return db.Open(bad.c_str(), nine_bad, DB_READWRITE); }},
        {"Creat long tag", DB_ERR_DEFINITION, [&] { return db.Creat(bad.c_str(), kPeopleFields, long_tag); }},
        {"Creat long expression", DB_ERR_DEFINITION,
         [&] { return db.Creat(bad.c_str(), kPeopleFields, over_long_expr); }},
        {"Creat null expression", DB_ERR_DEFINITION,
         [&] { return db.Creat(bad.c_str(), kPeopleFields, null_expr); }},
        {"Creat null type", DB_ERR_DEFINITION, [&] { return db.Creat(bad.c_str(), kPeopleFields, null_type); }},
        {"Creat long type", DB_ERR_DEFINITION, [&] { return db.Creat(bad.c_str(), kPeopleFields, long_type); }},
        {"CreatNdx long tag", DB_ERR_DEFINITION, [&] { return db.CreatNdx(table().c_str(), long_tag); }},
        {"CreatNdx long type", DB_ERR_DEFINITION, [&] { return db.CreatNdx(table().c_str(), long_type); }},
    };
    // The cases share one open object. Open, Creat and CreatNdx close the current table before
    // they work, so finding it still open with both indexes proves that each refusal came before
    // that close.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(!db, 0) << c.what;
        EXPECT_EQ(db.key_su, 2) << c.what;
    }
    for (const char* f : {"bad.DBF", "BAD.NDX", "NINECHARS.NDX", "T1.NDX"}) EXPECT_FALSE(fs::exists(path(f))) << f;
}

// Every host call of Open and Creat failed in turn: only the codes these
// operations may give, an object with a table exactly when they succeed,
// and no file handle left behind.
TEST_F(DB3Open, FaultSweep) {
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}});
    // The name stays the same for the whole sweep, so each Creat after a failed one also has to
    // cope with the files left by the round before.
    const std::string fresh = path("fresh");
    // The order matters. Creat makes NAME.NDX and CITY.NDX in the same directory as the people
    // table and replaces its indexes, so Open is swept before it; CreatNdx then builds them again
    // from the people records.
    const std::pair<const char*, std::function<int16_t(DB3&)>> ops[] = {
        {"Open", [&](DB3& db) { return db.Open(table().c_str(), kPeopleIndexes, DB_READWRITE); }},
        {"Creat", [&](DB3& db) { return db.Creat(fresh.c_str(), kPeopleFields, kPeopleIndexes); }},
        {"CreatNdx", [&](DB3& db) { return db.CreatNdx(table().c_str(), kPeopleIndexes); }},
    };
    const int16_t allowed[] = {0, DB_ERR_NOMEM, DB_ERR_IO, DB_ERR_SEEK, DB_ERR_DBF, DB_ERR_NDX,
                               DB_ERR_NODIR, DB_ERR_DEFINITION, DB_ERR_EOF};
    for (const auto& [what, op] : ops) {
        int64_t n = 1;
        // Round n fails the nth host call. The sweep ends with the first round in which nothing
        // was left to fail, so it needs no call count in advance.
        for (;; ++n) {
            const int before = open_descriptors();
            int16_t rc;
            bool injected;
            {
                FaultHost::Scope scope;
                // Close is masked out, so it is neither counted nor made to fail, and the
                // descriptor count below can rely on closes going through.
                FaultHost::plan({host::kAllCalls & ~host::bit(Call::close), n, false, false});
                // Declared after the scope and so destroyed before it; both are gone when the
                // descriptors are counted again.
                DB3 db;
                rc = op(db);
                injected = FaultHost::injected();
                EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), rc), std::end(allowed))
                    << what << " call " << n << ": " << rc;
                // CreatNdx leaves the object without a table even when it succeeds, so ! must give
                // 1 for it in every round.
                EXPECT_EQ(!db, rc == 0 && std::strcmp(what, "CreatNdx") != 0 ? 0 : 1) << what << " " << n;
            }
            EXPECT_EQ(open_descriptors(), before) << what << " call " << n;
            if (!injected) {
                // With no fault injected the operation must succeed, also after all the failed
                // rounds before it.
                EXPECT_EQ(rc, 0) << what;
                break;
            }
        }
        // At least five rounds had a fault injected. An operation that bypassed the fault host
        // would stop at n = 1 and pass everything above.
        EXPECT_GT(n, 5) << what;
    }
}

}  // namespace
}  // namespace tabulo::test
