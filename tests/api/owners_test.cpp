// Which index files beside a table are the table's (DBINDEXES): by the
// tables that can make an index's keys, and by entries sampled across it
// when several can; stale and undecided indexes told apart from the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "api_support.h"
#include "host/fault_host.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::pair<const char*, std::string>>;

class apiOwners : public TempDirTest {
protected:
    // A table with the fields (NAME:TYPE pairs) and the rows, then each
    // index (TAG, EXPRESSION, TYPE) built from it.
    void make(const char* name, TextList fields, const std::vector<Row>& rows, TextList indexes = TextList{}) {
        dBASE3* db = DBCREAT(path(name).c_str(), fields, indexes);
        ASSERT_NE(db, nullptr) << name;
        for (const Row& r : rows) append(db, r);
        DBCLOSE(db);
    }
    static void append(dBASE3* db, const Row& r) {
        std::string rec = blank_record(db);
        for (const auto& [field, value] : r) ASSERT_EQ(DBSETDATA(db, rec.data(), field, value.c_str()), 0) << field;
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    // Opens name without any index, so that what is done leaves them behind.
    dBASE3* bare(const char* name) {
        dBASE3* db = DBSOPEN(path(name).c_str(), nullptr, DB_OPEN_SHARED);
        EXPECT_NE(db, nullptr) << name;
        return db;
    }
    // Tag -> verdict for the table, with its reasons for failure messages.
    std::map<std::string, int> verdicts(const char* table, std::string* reasons = nullptr) {
        int16_t n = DBINDEXES(path(table).c_str(), nullptr, 0);
        EXPECT_GE(n, 0) << table;
        std::vector<DB_INDEX_FILE> list(static_cast<size_t>(std::max<int16_t>(n, 0)));
        EXPECT_EQ(DBINDEXES(path(table).c_str(), list.data(), n), n);
        std::map<std::string, int> out;
        for (const DB_INDEX_FILE& f : list) {
            out[f.tag] = f.verdict;
            if (reasons) *reasons += std::string(f.tag) + ": " + f.reason + "\n";
        }
        return out;
    }
    static std::vector<Row> names(std::initializer_list<const char*> list) {
        std::vector<Row> rows;
        for (const char* n : list) rows.push_back(Row{{"NAME", n}});
        return rows;
    }
};

constexpr int kBelongs = DB_INDEX_BELONGS, kStale = DB_INDEX_STALE, kOther = DB_INDEX_OTHER,
              kUndecided = DB_INDEX_UNDECIDED;

// A folder of three tables: two with a NAME field, each with its own index
// on it, and one that only its own index fits.
TEST_F(apiOwners, EachIndexGoesToTheTableItsEvidenceNames) {
    make("CUST", TextList{"NAME", "C10", "CITY", "C10"},
         {Row{{"NAME", "ada"}, {"CITY", "rome"}}, Row{{"NAME", "bob"}, {"CITY", "oslo"}}},
         TextList{"CUSTNAME", "NAME", "C10", "BYCITY", "CITY", "C10"});
    make("NAMES", TextList{"NAME", "C10"}, names({"zed", "yan", "xia"}), TextList{"NAMESNM", "NAME", "C10"});
    make("ORDERS", TextList{"ID", "C4", "QTY", "N5"}, {Row{{"ID", "A1"}, {"QTY", "3"}}}, TextList{"BYID", "ID", "C4U"});

    std::string why;
    std::map<std::string, int> cust = verdicts("CUST", &why);
    EXPECT_EQ(cust, (std::map<std::string, int>{{"BYCITY", kBelongs}, {"BYID", kOther}, {"CUSTNAME", kBelongs},
                                                 {"NAMESNM", kOther}}))
        << why;
    std::map<std::string, int> names = verdicts("NAMES", &why);
    EXPECT_EQ(names, (std::map<std::string, int>{{"BYCITY", kOther}, {"BYID", kOther}, {"CUSTNAME", kOther},
                                                  {"NAMESNM", kBelongs}}))
        << why;

    DB_INDEX_FILE list[4];
    ASSERT_EQ(DBINDEXES(path("CUST").c_str(), list, 4), 4);
    EXPECT_STREQ(list[3].tag, "NAMESNM");
    EXPECT_STREQ(list[3].owner, "NAMES.DBF") << list[3].reason;
    EXPECT_STREQ(list[0].owner, "CUST.DBF") << list[0].reason;
    EXPECT_NE(std::strstr(list[0].reason, "only this table"), nullptr) << list[0].reason;
}

// What leaves an index out of step with its table, found by the sample of
// its entries or of the table's records, for a sole candidate and for one
// of two.
TEST_F(apiOwners, AnIndexLeftBehindIsStale) {
    struct Case {
        const char* what;
        void (*leave_behind)(dBASE3* db);
    } cases[] = {
        {"a record appended", [](dBASE3* db) { append(db, Row{{"NAME", "cyd"}, {"CITY", "lima"}}); }},
        {"a key changed",
         [](dBASE3* db) {
             std::string rec = blank_record(db);
             ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
             ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "aaa"), 0);
             ASSERT_EQ(DBSETDATA(db, rec.data(), "CITY", "bonn"), 0);
             ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
         }},
        // As a pack that left the index out renumbers them: no entry names its
        // record any more, but the keys are still the table's.
        {"the records swapped",
         [](dBASE3* db) {
             std::string one = blank_record(db), two = blank_record(db), scratch = blank_record(db);
             ASSERT_EQ(DBREADREC(db, 1, one.data()), 0);
             ASSERT_EQ(DBREADREC(db, 2, two.data()), 0);
             ASSERT_EQ(DBREWRITE(db, one.data()), 0);  // record 2 is current
             ASSERT_EQ(DBREADREC(db, 1, scratch.data()), 0);
             ASSERT_EQ(DBREWRITE(db, two.data()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(path("x")).parent_path())) fs::remove(e.path());
        make("CUST", TextList{"NAME", "C10", "CITY", "C10"},
             {Row{{"NAME", "ada"}, {"CITY", "rome"}}, Row{{"NAME", "bob"}, {"CITY", "oslo"}}},
             TextList{"CUSTNAME", "NAME", "C10", "BYCITY", "CITY", "C10"});
        make("NAMES", TextList{"NAME", "C10"}, names({"zed", "yan"}), TextList{"NAMESNM", "NAME", "C10"});
        dBASE3* db = bare("CUST");
        ASSERT_NE(db, nullptr);
        c.leave_behind(db);
        DBCLOSE(db);
        std::string why;
        std::map<std::string, int> v = verdicts("CUST", &why);
        EXPECT_EQ(v["BYCITY"], kStale) << why;    // CUST alone has CITY
        EXPECT_EQ(v["CUSTNAME"], kStale) << why;  // its entries still name CUST's records
        EXPECT_EQ(v["NAMESNM"], kOther) << why;
        EXPECT_EQ(verdicts("NAMES")["CUSTNAME"], kOther);
    }
}

// Tables the entries cannot tell apart, entries that fit none, and files
// that cannot be read: nothing is claimed.
TEST_F(apiOwners, WhatTheEvidenceCannotPlaceIsUndecided) {
    make("CUST", TextList{"NAME", "C10"}, names({"ada", "bob"}), TextList{"CUSTNAME", "NAME", "C10"});
    fs::copy_file(path("CUST.DBF"), path("COPY.DBF"));
    make("NAMES", TextList{"NAME", "C10"}, names({"zed", "yan"}));
    make("EMPTY", TextList{"NAME", "C10"}, {}, TextList{"EMPTYNM", "NAME", "C10"});
    // An index of NAME whose entries fit neither table's records.
    make("GONE", TextList{"NAME", "C10"}, names({"kim", "lee", "max"}), TextList{"GONENM", "NAME", "C10"});
    fs::remove(path("GONE.DBF"));
    std::ofstream(path("JUNK.NDX"), std::ios::binary) << "not an index";
    // An index over a logical field: FLAGS has it, but no key can be made of it.
    make("FLAGS", TextList{"NAME", "C10", "OK", "L"}, names({"ada"}));
    fs::copy_file(path("CUSTNAME.NDX"), path("BYOK.NDX"));
    {
        std::fstream f(path("BYOK.NDX"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24);  // the expression
        f.write("OK\0", 3);
    }

    std::string why;
    std::map<std::string, int> v = verdicts("CUST", &why);
    EXPECT_EQ(v["CUSTNAME"], kUndecided) << why;  // COPY holds the same records
    EXPECT_EQ(v["GONENM"], kUndecided) << why;
    EXPECT_EQ(v["EMPTYNM"], kOther) << why;  // no entries: in step with the one empty table
    EXPECT_EQ(verdicts("EMPTY")["EMPTYNM"], kBelongs);
    EXPECT_EQ(v["JUNK"], kUndecided) << why;
    EXPECT_EQ(v["BYOK"], kOther) << why;  // CUST lacks OK
    EXPECT_EQ(verdicts("FLAGS", &why)["BYOK"], kUndecided) << why;
    EXPECT_EQ(verdicts("NAMES")["CUSTNAME"], kUndecided);

    // One record more in the copy: the index is in step with CUST alone.
    dBASE3* db = bare("COPY");
    ASSERT_NE(db, nullptr);
    append(db, Row{{"NAME", "cyd"}});
    DBCLOSE(db);
    v = verdicts("CUST", &why);
    EXPECT_EQ(v["CUSTNAME"], kBelongs) << why;
    EXPECT_EQ(verdicts("COPY")["CUSTNAME"], kOther);
}

// A sole candidate whose index does not agree with it, while a table beside
// it cannot be read: that table might be the owner.
TEST_F(apiOwners, AnUnreadableTableBesideKeepsAMismatchUndecided) {
    make("CUST", TextList{"NAME", "C10"}, names({"ada", "bob"}), TextList{"CUSTNAME", "NAME", "C10"});
    make("OTHER", TextList{"NAME", "C10"}, names({"kim", "lee", "max"}), TextList{"OTHERNM", "NAME", "C10"});
    std::ofstream(path("OTHER.DBF"), std::ios::binary | std::ios::trunc) << "x";
    std::string why;
    std::map<std::string, int> v = verdicts("CUST", &why);
    EXPECT_EQ(v["CUSTNAME"], kBelongs) << why;  // in step: the evidence holds
    EXPECT_EQ(v["OTHERNM"], kUndecided) << why;
}

// A folder may hold more tables than a process may have files open: every
// table beside is judged by its own records all the same, none taken as
// unreadable for want of a file handle.
TEST_F(apiOwners, MoreTablesThanOpenFilesAreAllJudged) {
#ifdef _WIN32
    GTEST_SKIP() << "the open-file limit is set through POSIX's setrlimit";
#else
    constexpr int kTables = 24;
    auto tag = [](int i) {
        char t[8];
        std::snprintf(t, sizeof t, "T%02d", i);
        return std::string(t);
    };
    for (int i = 0; i < kTables; ++i) {
        std::string t = tag(i), n1 = t + "a", n2 = t + "b";
        make(t.c_str(), TextList{"NAME", "C10", "NOTE", "M"}, names({n1.c_str(), n2.c_str()}),
             TextList{t.c_str(), "NAME", "C10"});
    }
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    int open_now = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) open_now += e.is_symlink() ? 1 : 0;
    rlimit low = was;
    low.rlim_cur = static_cast<rlim_t>(open_now + 8);  // a few tables' worth, the memo files counted
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int16_t n = DBINDEXES(path("T00").c_str(), nullptr, 0);
    std::vector<DB_INDEX_FILE> list(static_cast<size_t>(std::max<int16_t>(n, 0)));
    int16_t got = DBINDEXES(path("T00").c_str(), list.data(), n);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    ASSERT_EQ(n, kTables);
    ASSERT_EQ(got, kTables);
    for (int i = 0; i < kTables; ++i) {
        const DB_INDEX_FILE& f = list[static_cast<size_t>(i)];
        EXPECT_EQ(f.tag, tag(i));
        EXPECT_EQ(f.verdict, i == 0 ? kBelongs : kOther) << f.tag << ": " << f.reason;
        EXPECT_EQ(f.owner, tag(i) + ".DBF") << f.tag << ": " << f.reason;
    }
#endif
}

// Entries sampled across a deep index: a change at its far end is found,
// as is a change in the first record.
TEST_F(apiOwners, TheSampleSpansTheWholeIndex) {
    std::vector<Row> rows;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%05d", (i * 7919) % 3000);
        rows.push_back(Row{{"NAME", name}});
    }
    make("BIG", TextList{"NAME", "C10"}, rows, TextList{"BIGNM", "NAME", "C10"});
    make("NAMES", TextList{"NAME", "C10"}, names({"zed"}));
    EXPECT_EQ(verdicts("BIG")["BIGNM"], kBelongs);
    for (int32_t rec_no : {1, 3000}) {
        SCOPED_TRACE(rec_no);
        dBASE3* db = DBSOPEN(path("BIG").c_str(), TextList::tags({"BIGNM"}), DB_OPEN_SHARED);
        ASSERT_NE(db, nullptr);
        std::string rec = blank_record(db), was;
        ASSERT_EQ(DBREADREC(db, rec_no, rec.data()), 0);
        DBCLOSE(db);
        db = bare("BIG");
        ASSERT_EQ(DBREADREC(db, rec_no, rec.data()), 0);
        was = field(db, rec, "NAME");
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "zzzzz"), 0);
        ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
        DBCLOSE(db);
        std::string why;
        EXPECT_EQ(verdicts("BIG", &why)["BIGNM"], kStale) << why;
        db = bare("BIG");
        ASSERT_EQ(DBREADREC(db, rec_no, rec.data()), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", was.c_str()), 0);
        ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
        DBCLOSE(db);
        EXPECT_EQ(verdicts("BIG")["BIGNM"], kBelongs);
    }
}

// An index marked as not closed after a change is stale to its owner, also
// when another table could make its keys: its entries still name the owner.
TEST_F(apiOwners, AnIndexLeftOpenIsStaleToItsOwner) {
    make("CUST", TextList{"NAME", "C10"}, names({"ada", "bob"}), TextList{"CUSTNAME", "NAME", "C10"});
    make("NAMES", TextList{"NAME", "C10"}, names({"zed", "yan"}), TextList{"NAMESNM", "NAME", "C10"});
    for (const char* index : {"CUSTNAME.NDX", "NAMESNM.NDX"}) {
        std::fstream f(path(index), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(124);  // the left-open mark
        f.put('\x01');
    }
    std::string why;
    std::map<std::string, int> v = verdicts("CUST", &why);
    EXPECT_EQ(v["CUSTNAME"], kStale) << why;
    EXPECT_EQ(v["NAMESNM"], kOther) << why;
    EXPECT_EQ(verdicts("NAMES")["NAMESNM"], kStale);
}

// A read that fails anywhere in the judgement makes no index another's and
// none the table's that is not: it leaves a verdict as it is, or makes it
// stale or undecided, or fails the call.
TEST_F(apiOwners, AFailedReadNeverMovesAnIndexToAnotherOwner) {
    make("CUST", TextList{"NAME", "C10", "CITY", "C10"},
         {Row{{"NAME", "ada"}, {"CITY", "rome"}}, Row{{"NAME", "bob"}, {"CITY", "oslo"}}},
         TextList{"CUSTNAME", "NAME", "C10", "BYCITY", "CITY", "C10"});
    make("NAMES", TextList{"NAME", "C10"}, names({"zed", "yan", "xia"}), TextList{"NAMESNM", "NAME", "C10"});
    const std::map<std::string, int> truth = verdicts("CUST");
    ASSERT_EQ(truth, (std::map<std::string, int>{{"BYCITY", kBelongs}, {"CUSTNAME", kBelongs}, {"NAMESNM", kOther}}));
    int injected = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        DB_INDEX_FILE list[3];
        int16_t rc;
        {
            host::FaultHost::Scope faults;
            host::FaultHost::plan(host::FaultPlan{host::bit(host::Call::read), n});
            rc = DBINDEXES(path("CUST").c_str(), list, 3);
            if (!host::FaultHost::injected()) break;
        }
        ++injected;
        if (rc < 0) continue;
        ASSERT_EQ(rc, 3);
        for (const DB_INDEX_FILE& f : list) {
            int was = truth.at(f.tag);
            bool allowed = f.verdict == was || f.verdict == kUndecided || (was == kBelongs && f.verdict == kStale);
            EXPECT_TRUE(allowed) << f.tag << ": " << f.verdict << " (" << f.reason << ")";
        }
    }
    EXPECT_GT(injected, 5);
}

TEST_F(apiOwners, CountsWithoutAListAndRefusesWhatItCannotRead) {
    make("CUST", TextList{"NAME", "C10"}, names({"ada"}), TextList{"A", "NAME", "C10", "B", "NAME", "C10U"});
    std::ofstream(path("~SCRATCH.NDX"), std::ios::binary) << "scratch";
    EXPECT_EQ(DBINDEXES(path("CUST").c_str(), nullptr, 0), 2);
    DB_INDEX_FILE one[1];
    EXPECT_EQ(DBINDEXES(path("CUST").c_str(), one, 1), 2);  // all counted, the first given
    EXPECT_STREQ(one[0].tag, "A");
    EXPECT_EQ(DBINDEXES(path("CUST").c_str(), nullptr, 1), DB_ERR_NODESC);
    EXPECT_EQ(DBINDEXES(path("CUST").c_str(), one, -1), DB_ERR_NODESC);
    EXPECT_EQ(DBINDEXES(nullptr, nullptr, 0), DB_ERR_NODESC);
    EXPECT_EQ(DBINDEXES(path("NOSUCH").c_str(), nullptr, 0), DB_ERR_DBF);
}

}  // namespace
}  // namespace tabulo::test
