// Reading through an index: first and last records with deleted ones
// passed over or reported, steps to either end, tag lookups, and searches
// by character, date and number texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_support.h"

namespace tabulo::test {
namespace {

// Builds a fresh five-record table with a character, a date and a numeric index before each test,
// then reads it through those indexes and checks the return codes, the record number left in the
// handle and the bytes or text handed back. DBREADFIRST and DBREADLAST take a tag and make its
// index current, while DBREADNEXT and DBREADPRIOR take none and step from wherever the handle
// stands, so a test positions first and steps afterwards. The handle and one record buffer are
// shared by the helpers and the tests, so every read replaces what the one before it left there.
class apiRead : public TempDirTest {
protected:
    // People in record order; the indexes NAME (C10), BORN (D) and AMT (N).
    void SetUp() override {
        TextList fields{"NAME", "C10", "BORN", "D", "AMT", "N6.1"};
        // Three texts describe an index: its tag, the field it is built on and its key type. NAME
        // keys are ten characters wide, which decides where long search texts are cut.
        TextList idx{"NAME", "NAME", "C10", "BORN", "BORN", "D", "AMT", "AMT", "N"};
        db = DBCREAT(path("people").c_str(), fields, idx);
        ASSERT_NE(db, nullptr);
        struct Row {
            const char* name;
            const char* born;
            const char* amt;
        } rows[] = {
            {"SMYTHE", "19800101", "7"},   // 1
            {"ADAMS", "19930517", "5"},    // 2
            {"JONES", "19751231", "-5"},   // 3
            {"SMITH", "20010202", "12.5"}, // 4
            {"BAKER", "19990909", "3"},    // 5
        };
        // Records are numbered in the order they are written, so the record numbers expected
        // throughout rest on the order of these rows.
        for (const Row& r : rows) {
            std::string rec = make_record(db, {{"NAME", r.name}, {"BORN", r.born}, {"AMT", r.amt}});
            ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        }
        rec = blank_record(db);
    }
    void TearDown() override { DBCLOSE(db); }

    // Deletes the records named (positioned through the NAME index).
    void delete_names(std::initializer_list<const char*> names) {
        // Each name must still be live: the search for a record already deleted gives
        // DB_ERR_DELETED and fails the assertion. DBDELETE then acts on the record the search made
        // current, so the two calls belong together.
        for (const char* n : names) {
            std::string key = n;
            ASSERT_EQ(DBREADIDX(db, "NAME", key.data(), rec.data()), 0) << n;
            ASSERT_EQ(DBDELETE(db, rec.data()), 0) << n;
        }
    }
    std::string name() { return field(db, rec, "NAME"); }

    dBASE3* db = nullptr;
    std::string rec;
};

// Name order: ADAMS 2, BAKER 5, JONES 3, SMITH 4, SMYTHE 1.
TEST_F(apiRead, FirstPassesOverDeletedRecordsAndLastReportsThem) {
    delete_names({"ADAMS", "BAKER", "JONES", "SMYTHE"});
    EXPECT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    EXPECT_EQ(db->rec_no, 4);
    EXPECT_EQ(name(), "SMITH     ");

    // Unlike DBREADFIRST, DBREADLAST stops on the deleted SMYTHE and still fills the buffer; the
    // step back from there lands on SMITH.
    EXPECT_EQ(DBREADLAST(db, "NAME", rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(db->rec_no, 1);
    EXPECT_EQ(rec[0], '*');
    EXPECT_EQ(name(), "SMYTHE    ");
    EXPECT_EQ(DBREADPRIOR(db, rec.data()), 0);
    EXPECT_EQ(db->rec_no, 4);
}

TEST_F(apiRead, StepsEndOnTheLastEntrysRecord) {
    EXPECT_EQ(walk_forward(db, "NAME").recs, (std::vector<int32_t>{2, 5, 3, 4, 1}));
    EXPECT_EQ(db->rec_no, 1);
    EXPECT_EQ(DBREADNEXT(db, rec.data()), DB_ERR_EOF);  // one step further: the end again
    EXPECT_EQ(walk_backward(db, "NAME").recs, (std::vector<int32_t>{1, 4, 3, 5, 2}));
    EXPECT_EQ(db->rec_no, 2);

    delete_names({"SMITH", "SMYTHE"});
    // The walk meets 2, 5 and 3, then passes over the deleted 4 and 1 before it reports the end,
    // which leaves the handle on 1.
    Walk w = walk_forward(db, "NAME");
    EXPECT_EQ(w.recs, (std::vector<int32_t>{2, 5, 3}));
    EXPECT_EQ(w.end, DB_ERR_EOF);
    EXPECT_EQ(db->rec_no, 1) << "the last deleted record passed over";

    // With these three gone no live record remains, so passing over deleted ones runs straight to
    // the end.
    delete_names({"ADAMS", "BAKER", "JONES"});
    EXPECT_EQ(DBREADFIRST(db, "NAME", rec.data()), DB_ERR_EOF);
}

TEST_F(apiRead, AnUnknownTagChangesNothing) {
    EXPECT_EQ(DBREADNEXT(db, rec.data()), DB_ERR_NODESC) << "no current index yet";
    EXPECT_EQ(DBREADPRIOR(db, rec.data()), DB_ERR_NODESC);
    ASSERT_EQ(DBREADFIRST(db, "NAME", rec.data()), 0);
    NDX* current = db->ndx_ptr;
    // Tags must match exactly: another case, an extra letter or a mere prefix is refused.
    for (const char* tag : {"name", "NAMES", "", "NAM"}) {
        std::string key = "A";
        EXPECT_EQ(DBREADFIRST(db, tag, rec.data()), DB_ERR_VALUE) << tag;
        EXPECT_EQ(DBREADLAST(db, tag, rec.data()), DB_ERR_VALUE) << tag;
        EXPECT_EQ(DBREADIDX(db, tag, key.data(), rec.data()), DB_ERR_VALUE) << tag;
    }
    EXPECT_EQ(db->ndx_ptr, current);
    EXPECT_EQ(db->rec_no, 2);
    // ADAMS was current before the refused calls, so the next entry is BAKER, record 5.
    EXPECT_EQ(DBREADNEXT(db, rec.data()), 0);
    EXPECT_EQ(db->rec_no, 5) << "still stepping through NAME";
}

TEST_F(apiRead, SearchTextsBecomeKeys) {
    // An inexact search lands on the next greater key: C falls between BAKER and JONES and gives
    // record 3. A rec_no of 0 marks the searches past the last key, where the handle's record is
    // not checked.
    struct Case {
        const char* tag;
        const char* text;
        int16_t code;
        int32_t rec_no;
        const char* text_after;  // the caller's text after the call
    } cases[] = {
        {"NAME", "SMITH", 0, 4, "SMITH"},
        {"NAME", "SMI", DB_ERR_NOMATCH, 4, "SMI"},
        {"NAME", "SMYTHEXXXXYYY", DB_ERR_EOF, 0, "SMYTHEXXXXYYY"},  // cut to SMYTHEXXXX: above every key
        {"NAME", "JONES     ZZZ", 0, 3, "JONES     ZZZ"},
        {"NAME", "C", DB_ERR_NOMATCH, 3, "C"},
        {"NAME", "ZZ", DB_ERR_EOF, 0, "ZZ"},
        {"BORN", "1993/05/17", 0, 2, "19930517"},
        {"BORN", "1993-05-17", 0, 2, "19930517"},
        {"BORN", "19751231", 0, 3, "19751231"},
        {"BORN", "1990-01-01", DB_ERR_NOMATCH, 2, "19900101"},  // the next date by value
        {"BORN", "2001/02/03", DB_ERR_EOF, 0, "20010203"},
        {"AMT", "-5", 0, 3, "-5"},  // a negative key is found, the text left as it was
        {"AMT", "5", 0, 2, "5"},
        {"AMT", "-4", DB_ERR_NOMATCH, 5, "-4"},  // the next greater value, 3
        {"AMT", "-9", DB_ERR_NOMATCH, 3, "-9"},  // below every value: the lowest
        {"AMT", "12.5", 0, 4, "12.5"},
        {"AMT", "13", DB_ERR_EOF, 0, "13"},
        // Blanks and zeros before the value, past the widest field's twenty
        // characters: the value is what is looked up, never the cut text's.
        {"AMT", "                         5", 0, 2, "                         5"},
        {"AMT", "0000000000000000000000005", 0, 2, "0000000000000000000000005"},
        {"AMT", "                        -5", 0, 3, "                        -5"},
        {"BORN", "   1993-05-17", 0, 2, "   19930517"},
    };
    for (const Case& c : cases) {
        // Cleared so that a record number left by the case before cannot satisfy this one.
        db->rec_no = 0;
        // The search may rewrite its text in place, so it gets a writable copy. A date loses its
        // separators, 1993/05/17 shrinking from ten characters to eight, and the comparison below
        // therefore stops at the terminator instead of using the string's old length.
        std::string text = c.text;
        int16_t rc = DBREADIDX(db, c.tag, text.data(), rec.data());
        EXPECT_EQ(rc, c.code) << c.tag << " " << c.text;
        EXPECT_STREQ(text.c_str(), c.text_after) << c.tag << " " << c.text;
        if (c.rec_no) {
            EXPECT_EQ(db->rec_no, c.rec_no) << c.tag << " " << c.text;
        }
    }
}

// Numeric and date indexes walk in value order, both ways.
TEST_F(apiRead, NumericAndDateIndexesWalkInValueOrder) {
    // By value the amounts run -5, 3, 5, 7, 12.5, which are records 3, 5, 2, 1, 4; compared as
    // text, 12.5 would come before 3.
    const struct {
        const char* tag;
        std::vector<int32_t> order;
    } cases[] = {
        {"BORN", {3, 1, 2, 5, 4}},
        {"AMT", {3, 5, 2, 1, 4}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> forward, backward;
        for (int16_t rc = DBREADFIRST(db, c.tag, rec.data()); rc == 0; rc = DBREADNEXT(db, rec.data()))
            forward.push_back(db->rec_no);
        // Inserting at the front turns the backward walk round, so both directions are compared
        // with the same list.
        for (int16_t rc = DBREADLAST(db, c.tag, rec.data()); rc == 0; rc = DBREADPRIOR(db, rec.data()))
            backward.insert(backward.begin(), db->rec_no);
        EXPECT_EQ(forward, c.order) << c.tag;
        EXPECT_EQ(backward, c.order) << c.tag;
    }
}

TEST_F(apiRead, ASearchReportsADeletedRecordWithoutPassingOverIt) {
    delete_names({"JONES"});
    std::string key = "JONES";
    // DBDELETE leaves the key in the index, so the search still finds JONES and reports its state
    // through the code, with the record read into the buffer.
    EXPECT_EQ(DBREADIDX(db, "NAME", key.data(), rec.data()), DB_ERR_DELETED);
    EXPECT_EQ(db->rec_no, 3);
    EXPECT_EQ(rec[0], '*');
}

TEST_F(apiRead, ReadsLeaveTheStoredErrorCodeAlone) {
    // Compared with the value after two failing reads: their codes come back only as return
    // values.
    int16_t before = DBERRORNO();
    std::string key = "ZZ";
    EXPECT_EQ(DBREADIDX(db, "NAME", key.data(), rec.data()), DB_ERR_EOF);
    EXPECT_EQ(DBREADFIRST(db, "NONE", rec.data()), DB_ERR_VALUE);
    EXPECT_EQ(DBERRORNO(), before);
}

TEST_F(apiRead, AnEmptyIndexHasNoFirstOrLast) {
    // A second handle of this test's own, closed at its end because TearDown closes only the
    // shared one.
    dBASE3* empty = DBCREAT(path("empty").c_str(), TextList{"NAME", "C10"}, TextList{"E", "NAME", "C10"});
    ASSERT_NE(empty, nullptr);
    std::string r = blank_record(empty);
    EXPECT_EQ(DBREADFIRST(empty, "E", r.data()), DB_ERR_EOF);
    EXPECT_NE(DBREADLAST(empty, "E", r.data()), 0);
    EXPECT_EQ(empty->rec_no, 0);
    DBCLOSE(empty);
}

}  // namespace
}  // namespace tabulo::test
