// Records read many at a time (DBRREADMANY): the same values and flags as
// one DBRREAD each, their texts (memos among them) all valid at once across
// the stretches the file is read in; the edges of the range; and readers
// over a handle's own files (DBRATTACH) that follow what the handle writes,
// where its sharing mode refuses a second open; a code page a handle
// records (DBSETLANGUAGE) read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read_shown.h"
#include "real_files.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

// Every record, one DBRREAD each: flag and values per record.
std::vector<std::string> one_by_one(TABULO_TABLE* t) {
    std::vector<std::string> out;
    std::vector<TABULO_VALUE> v(static_cast<size_t>(info_of(t).columns));
    for (int32_t n = 1; n <= info_of(t).records_in_file; ++n) {
        char flag = 0;
        int16_t rc = DBRREAD(t, n, v.data(), static_cast<int16_t>(v.size()), &flag);
        EXPECT_TRUE(rc == 0 || rc == -4) << n << ": " << rc;
        out.push_back(show_record(flag, v.data(), v.size()));
    }
    return out;
}

// Every record, batch records a call, every text looked at after the call.
std::vector<std::string> in_batches(TABULO_TABLE* t, int32_t batch) {
    std::vector<std::string> out;
    size_t per = static_cast<size_t>(info_of(t).columns);
    std::vector<TABULO_VALUE> v(per * static_cast<size_t>(batch));
    std::vector<char> flags(static_cast<size_t>(batch));
    for (int32_t n = 1;;) {
        int32_t k = DBRREADMANY(t, n, batch, v.data(), static_cast<int16_t>(per), flags.data());
        EXPECT_GE(k, 0);
        if (k <= 0) break;
        for (int32_t r = 0; r < k; ++r) {
            out.push_back(show_record(flags[static_cast<size_t>(r)], &v[static_cast<size_t>(r) * per], per));
        }
        n += k;
    }
    return out;
}

TEST(ReadMany, RealTablesReadAsOneRecordAtATime) {
    REQUIRE_REAL_FILES();
    for (const char* name : kRealTablesOfEveryVersion) {
        SCOPED_TRACE(name);
        int16_t code = 0;
        TABULO_TABLE* t = open_real(name, &code);
        ASSERT_TRUE(t) << code << " " << DBRPROBLEM();
        std::vector<std::string> single = one_by_one(t);
        ASSERT_FALSE(single.empty());
        // Batches of one, of an odd size, and of every record at once.
        for (int32_t batch : {1, 7, info_of(t).records_in_file + 5}) EXPECT_EQ(in_batches(t, batch), single) << batch;
        DBRCLOSE(t);
    }
}

std::string id_of(int i) {
    std::string digits = std::to_string(i);
    return "R" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

class ReadManyOwn : public TempDirTest {
protected:
    // A table of n records: ID C6 "R00001"..., NOTE M (a memo for every
    // third record), every fifth record deleted; through the design's calls.
    dBASE3* make(const std::string& name, int n) {
        std::string p = path(name);
        const char* fields[] = {"ID", "C6", "NOTE", "M", nullptr};
        const char* none[] = {nullptr};
        dBASE3* db = DBCREAT(p.c_str(), fields, none);
        EXPECT_TRUE(db);
        for (int i = 1; db && i <= n; ++i) append(db, i);
        return db;
    }
    static void append(dBASE3* db, int i) {
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        std::string id = id_of(i);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "ID", id.c_str()), 0);
        if (i % 3 == 0) {
            ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTE", ("memo " + id).c_str()), 0);
        }
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        if (i % 5 == 0) {
            ASSERT_EQ(DBREADREC(db, DBRECCOUNT(db), rec.data()), 0);
            ASSERT_EQ(DBDELETE(db, rec.data()), 0);
        }
    }
    static std::string text(const TABULO_VALUE& v) { return v.kind == TABULO_KIND_NULL ? "-" : std::string(v.text, static_cast<size_t>(v.length)); }
    // Checks records first.. of a batch against what append() wrote.
    static void expect_written(const std::vector<TABULO_VALUE>& v, const std::vector<char>& flags, int32_t first,
                               int32_t k) {
        for (int32_t r = 0; r < k; ++r) {
            int i = first + r;
            std::string id = id_of(i);
            SCOPED_TRACE(id);
            EXPECT_EQ(text(v[static_cast<size_t>(r) * 2]), id);
            EXPECT_EQ(text(v[static_cast<size_t>(r) * 2 + 1]), i % 3 == 0 ? "memo " + id : "-");
            EXPECT_EQ(flags[static_cast<size_t>(r)], i % 5 == 0 ? '*' : ' ');
        }
    }
};

// 30,000 records of 17 bytes: two stretches of the file and a part.
TEST_F(ReadManyOwn, ManyStretchesOfTheFileInOneCall) {
    const int n = 30000;
    dBASE3* db = make("T.DBF", n);
    ASSERT_TRUE(db);
    DBCLOSE(db);
    int16_t code = 0;
    TABULO_TABLE* t = DBROPEN(path("T.DBF").c_str(), &code);
    ASSERT_TRUE(t) << DBRPROBLEM();
    std::vector<TABULO_VALUE> v(2 * n);
    std::vector<char> flags(n);
    ASSERT_EQ(DBRREADMANY(t, 1, n, v.data(), 2, flags.data()), n);
    expect_written(v, flags, 1, n);
    DBRCLOSE(t);
}

TEST_F(ReadManyOwn, TheEdgesOfTheRange) {
    dBASE3* db = make("T.DBF", 10);
    ASSERT_TRUE(db);
    DBCLOSE(db);
    TABULO_TABLE* t = DBROPEN(path("T.DBF").c_str(), nullptr);
    ASSERT_TRUE(t);
    TABULO_VALUE v[3 * 4];
    char flags[4];
    EXPECT_EQ(DBRREADMANY(t, 9, 4, v, 2, flags), 2);  // to the end
    expect_written(std::vector<TABULO_VALUE>(v, v + 4), std::vector<char>(flags, flags + 2), 9, 2);
    EXPECT_EQ(DBRREADMANY(t, 11, 4, v, 2, flags), 0);  // past it
    EXPECT_EQ(DBRREADMANY(t, 0, 4, v, 2, flags), -2);
    EXPECT_LT(DBRREADMANY(t, 1, -1, v, 2, flags), 0);
    EXPECT_LT(DBRREADMANY(t, 1, 1, v, -1, flags), 0);
    EXPECT_LT(DBRREADMANY(t, 1, 1, nullptr, 2, flags), 0);
    EXPECT_LT(DBRREADMANY(nullptr, 1, 1, v, 2, flags), 0);
    // Room for three values a record: the third is left as it was.
    for (TABULO_VALUE& x : v) x = TABULO_VALUE{}, x.note = 77;
    ASSERT_EQ(DBRREADMANY(t, 1, 4, v, 3, flags), 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(text(v[r * 3]), "R0000" + std::to_string(r + 1));
        EXPECT_EQ(v[r * 3 + 2].note, 77);
    }
    // The flags alone.
    char all[10];
    ASSERT_EQ(DBRREADMANY(t, 1, 10, nullptr, 0, all), 10);
    EXPECT_EQ(std::string(all, 10), "    *    *");
    DBRCLOSE(t);
}

// A handle denying others everything: DBROPEN is refused, a reader over the
// handle's files reads it, records and memos it writes afterwards too.
TEST_F(ReadManyOwn, AttachedReaderFollowsItsHandle) {
    dBASE3* made = make("T.DBF", 4);
    ASSERT_TRUE(made);
    DBCLOSE(made);
    const char* none[] = {nullptr};
    dBASE3* db = DBSOPEN(path("T.DBF").c_str(), none, DB_READWRITE | DB_DENY_ALL);
    ASSERT_TRUE(db);
    EXPECT_EQ(DBROPEN(path("T.DBF").c_str(), nullptr), nullptr);
    int16_t code = -1;
    TABULO_TABLE* t = DBRATTACH(db, path("T.DBF").c_str(), &code);
    ASSERT_TRUE(t) << code << " " << DBRPROBLEM();
    EXPECT_EQ(code, 0);
    std::vector<TABULO_VALUE> v(2 * 20);
    std::vector<char> flags(20);
    ASSERT_EQ(DBRREADMANY(t, 1, 20, v.data(), 2, flags.data()), 4);
    expect_written(v, flags, 1, 4);
    for (int i = 5; i <= 12; ++i) append(db, i);
    ASSERT_EQ(DBRREADMANY(t, 1, 20, v.data(), 2, flags.data()), 12);
    expect_written(v, flags, 1, 12);
    TABULO_VALUE one[2];
    EXPECT_EQ(DBRREAD(t, 12, one, 2, nullptr), 0);
    EXPECT_EQ(text(one[1]), "memo R00012");
    DBRCLOSE(t);
    // The handle keeps its files.
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    EXPECT_EQ(DBREADREC(db, 12, rec.data()), 0);
    DBCLOSE(db);
    EXPECT_EQ(DBRATTACH(nullptr, nullptr, &code), nullptr);
    EXPECT_EQ(code, -25);
}

// The code page a handle records is the one the reader then finds.
TEST_F(ReadManyOwn, ACodePageRecordedByAHandleIsRead) {
    dBASE3* db = make("T.DBF", 1);
    ASSERT_TRUE(db);
    EXPECT_EQ(DBSETLANGUAGE(db, 256), -27);
    EXPECT_EQ(DBSETLANGUAGE(db, DBLANGUAGE("cp1251")), 0);
    DBCLOSE(db);
    TABULO_TABLE* t = DBROPEN(path("T.DBF").c_str(), nullptr);
    ASSERT_TRUE(t);
    TABULO_TABLE_INFO info{};
    DBRINFO(t, &info);
    EXPECT_EQ(info.language, 0xC9);
    EXPECT_STREQ(info.code_page, "CP1251");
    EXPECT_EQ(info.code_page_from, 'L');
    DBRCLOSE(t);
    const char* none[] = {nullptr};
    dBASE3* reading = DBSOPEN(path("T.DBF").c_str(), none, DB_READ);
    ASSERT_TRUE(reading);
    EXPECT_EQ(DBSETLANGUAGE(reading, 0x03), -26);
    DBCLOSE(reading);
    EXPECT_EQ(DBSETLANGUAGE(nullptr, 0x03), -25);
}

}  // namespace
}  // namespace tabulo::test
