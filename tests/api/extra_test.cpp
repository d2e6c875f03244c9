// The calls beyond the design's: whole memos of any length into a buffer of
// the caller's size, records by number as the writing calls' current record,
// the record count, and the texts of codes, of the error state and of the
// version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "host/fault_host.h"

namespace tabulo::test {
namespace {

using host::Call;
using host::FaultHost;
using host::FaultPlan;

constexpr int kBlock = 512;

// Memo text of n bytes, no zero and no end mark in it.
std::string memo_text(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

class apiExtra : public TempDirTest {
protected:
    void SetUp() override {
        db = DBCREAT(table().c_str(), TextList{"ID", "C4", "NAME", "C10", "NOTES", "M"},
                     TextList{"BYID", "ID", "C4U", "BYNAME", "NAME", "C10"});
        ASSERT_NE(db, nullptr);
        rec = blank_record(db);
    }
    void TearDown() override { DBCLOSE(db); }
    std::string table() const { return path("T"); }

    // Appends a record; its number is the record count afterwards.
    int32_t add(const char* id, const char* name, const std::string& notes = "") {
        std::string r = make_record(db, {{"ID", id}, {"NAME", name}});
        if (!notes.empty()) {
            EXPECT_EQ(DBSETDATA(db, r.data(), "NOTES", notes.c_str()), 0);
        }
        EXPECT_EQ(DBWRITE(db, r.data()), 0) << id;
        return DBRECCOUNT(db);
    }
    std::string name_of(const std::string& r) { return field(db, r, "NAME"); }

    dBASE3* db = nullptr;
    std::string rec;
};

TEST_F(apiExtra, GetMemoReadsTheWholeTextAndItsLengthAtEverySize) {
    const size_t lengths[] = {1, 511, 512, 513, 4095, 4096, 4097, 5000, 70000};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        std::string text = memo_text(len);
        int32_t n = add(std::to_string(len).c_str(), "x", text);
        ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);

        // The length first, as a caller sizing its buffer asks for it.
        EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", nullptr, 0), static_cast<int32_t>(len));
        std::vector<char> whole(len + 1, '#');
        EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", whole.data(), static_cast<int32_t>(whole.size())),
                  static_cast<int32_t>(len));
        EXPECT_EQ(std::string(whole.data()), text);

        // A small buffer gets the text's beginning, cut and terminated.
        char small[10];
        EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", small, sizeof small), static_cast<int32_t>(len));
        EXPECT_EQ(std::string(small), text.substr(0, sizeof small - 1));

        // The field read stops at 4096 bytes; up to there both agree.
        char field_text[4097];
        ASSERT_EQ(DBGETDATA(db, rec.data(), "NOTES", field_text), 0);
        EXPECT_EQ(std::string(field_text), text.substr(0, 4096));
    }
}

// Memo files written elsewhere: the whole read ends where the field read
// does (a first end mark, a zero byte ending a block's text, the file's end),
// only later for memos beyond 4096 bytes.
TEST_F(apiExtra, GetMemoEndsWhereTheFieldReadEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;  // the memo's blocks from block 1 on, padded with zeros
        std::string expect;
    };
    std::string full(kBlock, 'q');
    const Case cases[] = {
        {"two end marks", {"two marks\x1A\x1A"}, "two marks"},
        {"mark in the second block", {full, "tail\x1Arest"}, full + "tail"},
        {"a zero ends a block's text, not the memo", {"head", "next\x1A"}, "headnext"},
        {"no mark before the file ends", {full, full, "end"}, full + full + "end"},
        {"a mark after nine full blocks", {full, full, full, full, full, full, full, full, full, "z\x1A"},
         std::string(9 * kBlock, 'q') + "z"},
    };
    int32_t n = add("M", "memo", "placeholder");
    DBCLOSE(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dbt(kBlock * (1 + c.blocks.size()), 0);
        uint32_t counter = static_cast<uint32_t>(1 + c.blocks.size());
        std::memcpy(dbt.data(), &counter, 4);
        for (size_t b = 0; b < c.blocks.size(); ++b)
            std::memcpy(dbt.data() + kBlock * (b + 1), c.blocks[b].data(), c.blocks[b].size());
        // The last block as another program may leave it: only its text.
        dbt.resize(dbt.size() - kBlock + c.blocks.back().size());
        write_file(path("T.DBT"), dbt);

        db = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
        ASSERT_NE(db, nullptr);
        rec = blank_record(db);
        ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
        std::vector<char> got(c.expect.size() + 100);
        EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", got.data(), static_cast<int32_t>(got.size())),
                  static_cast<int32_t>(c.expect.size()));
        EXPECT_EQ(std::string(got.data()), c.expect);
        char field_text[4097];
        EXPECT_EQ(DBGETDATA(db, rec.data(), "NOTES", field_text), 0);
        EXPECT_EQ(std::string(field_text), c.expect.substr(0, 4096));
        DBCLOSE(db);
    }
    db = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
}

// A memo whose first block lies past the end of a memo file cut short is
// no empty memo: -2, recorded as the memo read's; the memos before the cut
// read as before.
TEST_F(apiExtra, GetMemoPastTheEndOfAFileCutShort) {
    add("A", "a", memo_text(3000));
    int32_t n = add("B", "b", memo_text(3000));
    ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
    const int32_t block = std::atoi(rec.substr(1 + 4 + 10, 10).c_str());  // NOTES follows ID and NAME
    ASSERT_GT(block, 1);
    DBCLOSE(db);
    std::vector<uint8_t> dbt = read_file(path("T.DBT"));
    dbt.resize(static_cast<size_t>(block) * kBlock);
    write_file(path("T.DBT"), dbt);
    db = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
    EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", nullptr, 0), 3000);
    ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
    EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", nullptr, 0), DB_ERR_EOF);
    EXPECT_STREQ(__err_func, "FGETMEMO");
}

TEST_F(apiExtra, GetMemoRefusals) {
    int32_t n = add("A", "alpha", "text");
    add("B", "beta");  // no memo: the field is blank
    std::string with_memo = blank_record(db), blank_memo = blank_record(db);
    ASSERT_EQ(DBREADREC(db, n, with_memo.data()), 0);
    ASSERT_EQ(DBREADREC(db, n + 1, blank_memo.data()), 0);
    std::string beyond = with_memo;
    std::memcpy(beyond.data() + 1 + 4 + 10, "      9999", 10);
    char out[16];
    const struct {
        const char* what;
        const std::string& record;
        const char* field;
        char* data;
        int32_t size;
        int32_t code;
    } cases[] = {
        {"a C field", with_memo, "NAME", out, sizeof out, DB_ERR_DEFINITION},
        {"no such field", with_memo, "notes", out, sizeof out, DB_ERR_NAME},
        {"a blank memo field", blank_memo, "NOTES", out, sizeof out, DB_ERR_BOF},
        {"a block beyond the file", beyond, "NOTES", out, sizeof out, DB_ERR_EOF},
        {"a negative size", with_memo, "NOTES", out, -1, DB_ERR_VALUE},
        {"null data with room", with_memo, "NOTES", nullptr, 5, DB_ERR_VALUE},
        {"a null field name", with_memo, nullptr, out, sizeof out, DB_ERR_NODESC},
    };
    for (const auto& c : cases) {
        std::strcpy(out, "untouched");
        EXPECT_EQ(DBGETMEMO(db, c.record.data(), c.field, c.data, c.size), c.code) << c.what;
        EXPECT_STREQ(out, "untouched") << c.what;
    }
    EXPECT_EQ(DBGETMEMO(nullptr, with_memo.data(), "NOTES", out, sizeof out), DB_ERR_NODESC);

    // A table whose version byte names no memo file has none to read from.
    DBCLOSE(db);
    std::vector<uint8_t> bytes = read_file(table() + ".DBF");
    bytes[0] = 0x03;
    write_file(table() + ".DBF", bytes);
    db = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBGETMEMO(db, with_memo.data(), "NOTES", out, sizeof out), DB_ERR_NODESC);
}

// A read that fails in the middle of a memo gives -29, and the buffer holds
// the text gathered before, terminated.
TEST_F(apiExtra, GetMemoReadFailureKeepsATerminatedBuffer) {
    std::string text = memo_text(9000);
    int32_t n = add("L", "long", text);
    ASSERT_EQ(DBREADREC(db, n, rec.data()), 0);
    std::vector<char> out(10000, '#');
    {
        FaultHost::Scope faults;
        // Reads 1 to 4 are the table's header, the memo file's counter and
        // the counters of BYID and BYNAME, taken again as a shared handle's
        // step begins; 5 and 6 the memo's.
        FaultHost::plan(FaultPlan{host::bit(Call::read), 6});
        EXPECT_EQ(DBGETMEMO(db, rec.data(), "NOTES", out.data(), static_cast<int32_t>(out.size())),
                  DB_ERR_DEFINITION);
        EXPECT_TRUE(FaultHost::injected());
    }
    std::string got(out.data());
    EXPECT_EQ(got, text.substr(0, got.size()));
    EXPECT_EQ(got.size(), 4096u);  // the first read's blocks
}

TEST_F(apiExtra, ReadRecWalksTheTableInRecordOrderDeletedRecordsIncluded) {
    for (const char* n : {"echo", "alpha", "delta", "bravo", "charlie"}) add(n, n);
    char key[TABULO_KEY_MAX] = "alpha";
    ASSERT_EQ(DBREADIDX(db, "BYNAME", key, rec.data()), 0);
    ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    std::strcpy(key, "bravo");
    ASSERT_EQ(DBREADIDX(db, "BYNAME", key, rec.data()), 0);
    ASSERT_EQ(DBERASE(db, rec.data()), 0);

    ASSERT_EQ(DBRECCOUNT(db), 5);
    const struct {
        int16_t code;
        const char* name;
    } expect[] = {{0, "echo"}, {DB_ERR_DELETED, "alpha"}, {0, "delta"}, {DB_ERR_DELETED, "bravo"}, {0, "charlie"}};
    for (int32_t n = 1; n <= DBRECCOUNT(db); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DBREADREC(db, n, rec.data()), expect[n - 1].code);
        EXPECT_EQ(db->rec_no, n);
        EXPECT_EQ(name_of(rec).substr(0, std::strlen(expect[n - 1].name)), expect[n - 1].name);
        EXPECT_EQ(rec[0], expect[n - 1].code == 0 ? ' ' : '*');
    }
    // Outside the table: nothing read, the current record stays.
    const struct {
        int32_t n;
        int16_t code;
    } outside[] = {{0, DB_ERR_BOF}, {-7, DB_ERR_BOF}, {6, DB_ERR_EOF}};
    for (const auto& o : outside) {
        std::string before = rec;
        EXPECT_EQ(DBREADREC(db, o.n, rec.data()), o.code) << o.n;
        EXPECT_EQ(db->rec_no, 5) << o.n;
        EXPECT_EQ(rec, before) << o.n;
    }
    EXPECT_EQ(DBREADREC(nullptr, 1, rec.data()), DB_ERR_NODESC);
    EXPECT_EQ(DBRECCOUNT(nullptr), DB_ERR_NODESC);
}

// The record reached by number is the one DBMODIFY, DBREWRITE and DBLOCK act
// on, with the indexes kept in step; the current index keeps its place.
TEST_F(apiExtra, RecordReadByNumberIsTheCurrentRecordOfTheWritingCalls) {
    for (const char* n : {"echo", "alpha", "delta"}) add(n, n);
    ASSERT_EQ(DBREADFIRST(db, "BYNAME", rec.data()), 0);  // alpha, record 2
    ASSERT_EQ(DBREADREC(db, 3, rec.data()), 0);          // delta
    ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "bravo"), 0);
    ASSERT_EQ(DBMODIFY(db, rec.data()), 0);
    char key[TABULO_KEY_MAX] = "bravo";
    EXPECT_EQ(DBREADIDX(db, "BYNAME", key, rec.data()), 0);
    EXPECT_EQ(db->rec_no, 3);
    EXPECT_EQ(walk_forward(db, "BYNAME").recs, (std::vector<int32_t>{2, 3, 1}));

    // The index position is not moved by a read by number.
    ASSERT_EQ(DBREADFIRST(db, "BYNAME", rec.data()), 0);  // alpha
    ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
    ASSERT_EQ(DBREADNEXT(db, rec.data()), 0);
    EXPECT_EQ(db->rec_no, 3);  // bravo follows alpha, not record 1

    // A deleted record read by number is recalled by rewriting it live.
    ASSERT_EQ(DBDELETE(db, rec.data()), 0);
    ASSERT_EQ(DBREADREC(db, 3, rec.data()), DB_ERR_DELETED);
    rec[0] = ' ';
    ASSERT_EQ(DBREWRITE(db, rec.data()), 0);
    EXPECT_EQ(DBREADREC(db, 3, rec.data()), 0);

    // A unique refusal of a modified record read by number changes nothing.
    ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
    ASSERT_EQ(DBSETDATA(db, rec.data(), "ID", "alph"), 0);
    EXPECT_EQ(DBMODIFY(db, rec.data()), DB_ERR_DUPLICATE);
    ASSERT_EQ(DBREADREC(db, 1, rec.data()), 0);
    EXPECT_EQ(field(db, rec, "ID"), "echo");

    // DBLOCK covers the record read by number.
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), 0);
    ASSERT_EQ(DBLOCK(db), 0);
    ASSERT_EQ(DBREADREC(db, 3, rec.data()), 0);
    EXPECT_EQ(DBUNLOCK(db), DB_ERR_LOCK);  // record 3 was never locked
    ASSERT_EQ(DBREADREC(db, 2, rec.data()), 0);
    EXPECT_EQ(DBUNLOCK(db), 0);
}

TEST_F(apiExtra, RecCountCountsAppendsBeforeCloseAndNotTheRefusedOnes) {
    EXPECT_EQ(DBRECCOUNT(db), 0);
    add("A", "a");
    add("B", "b");
    EXPECT_EQ(DBRECCOUNT(db), 2);
    std::string dup = make_record(db, {{"ID", "A"}, {"NAME", "z"}});
    EXPECT_EQ(DBWRITE(db, dup.data()), DB_ERR_DUPLICATE);
    EXPECT_EQ(DBRECCOUNT(db), 2);
    DBCLOSE(db);
    db = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(DBRECCOUNT(db), 2);
}

TEST_F(apiExtra, ErrorTextsComeFromTheOneTable) {
    struct Row {
        int16_t code;
        const char* text;
    };
#define TABULO_TEST_ROW_(name, value, text) {value, text},
    const Row rows[] = {TABULO_ERRORS(TABULO_TEST_ROW_)};
#undef TABULO_TEST_ROW_
    for (const Row& r : rows) EXPECT_STREQ(DBERRORTEXT(r.code), r.text) << r.code;
    for (int16_t unknown : {int16_t{-6}, int16_t{-94}, int16_t{1}, int16_t{INT16_MIN}})
        EXPECT_STREQ(DBERRORTEXT(unknown), "unknown error") << unknown;
}

TEST_F(apiExtra, LastErrorNamesTheRecordedPlaceAndTheStoredCode) {
    EXPECT_EQ(DBSOPEN(path("NOSUCH").c_str(), nullptr, DB_OPEN_SHARED), nullptr);
    char expect[160];
    std::snprintf(expect, sizeof expect, "FOPEN line %d (DBERRORNO -91: %s)", __err_line, DBERRORTEXT(-91));
    EXPECT_STREQ(DBLASTERROR(), expect);

    // A later read failure moves the place; the stored code stays that of
    // the last open.
    EXPECT_EQ(DBREADREC(db, 99, rec.data()), DB_ERR_EOF);
    std::snprintf(expect, sizeof expect, "%s line %d (DBERRORNO -91: %s)", __err_func, __err_line,
                  DBERRORTEXT(-91));
    EXPECT_STREQ(DBLASTERROR(), expect);
    EXPECT_NE(std::strcmp(__err_func, "FOPEN"), 0);

    // Each thread has its own error state: a new one has recorded nothing.
    std::thread([&] {
        dBASE3* again = DBSOPEN(table().c_str(), nullptr, DB_OPEN_READ);
        ASSERT_NE(again, nullptr);
        EXPECT_STREQ(DBLASTERROR(), "no failure recorded (DBERRORNO 0: success)");
        DBCLOSE(again);
    }).join();
}

TEST_F(apiExtra, VersionIsTheHeadersRelease) {
    char composed[32];
    std::snprintf(composed, sizeof composed, "%d.%d.%d", TABULO_VERSION_MAJOR, TABULO_VERSION_MINOR,
                  TABULO_VERSION_PATCH);
    EXPECT_STREQ(TABULO_VERSION_STRING, composed);
    EXPECT_STREQ(DBVERSION(), TABULO_VERSION_STRING);
}

}  // namespace
}  // namespace tabulo::test
