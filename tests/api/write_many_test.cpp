// DBWRITEMANY: the shared table of values as text appended a batch of rows
// a call, each stored as DBSETVALUE stores it; the first row refused (a
// value or the append) stops the call with the rows before it appended; the
// arguments it refuses before trying a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "../values/value_cases.h"

namespace tabulo::test {
namespace {

// Checks DBWRITEMANY by what it returns, what it reports in DB_WRITE_STOP and what the table then
// holds. The helpers lay the texts out, make the call with code page 65001 and read records back
// to compare with ones built in memory. Rows and fields in DB_WRITE_STOP count from 0 and record
// numbers from 1, so in an empty table row 1 becomes record 2. A row or field of -1 means that
// none is to blame.
class apiWriteMany : public TempDirTest {};

// Texts laid out as DBWRITEMANY reads them: a column after another.
std::string column_major(const std::vector<std::vector<std::string>>& columns) {
    std::string texts;
    // Each text keeps its own NUL, the empty ones too, as that is what separates them: {"A", "B"}
    // and {"1", "2"} become A, B, 1, 2 with a NUL after each, 8 bytes in all.
    for (const auto& column : columns)
        for (const std::string& t : column) texts += t + '\0';
    return texts;
}

int32_t write_many(dBASE3* db, const std::vector<const char*>& names, const std::string& texts, int32_t rows,
                   int16_t flags, DB_WRITE_STOP* stop) {
    // The size must come from the string, since a C length would end at the first NUL; it counts
    // the NUL of the last text.
    return DBWRITEMANY(db, names.data(), texts.data(), static_cast<int32_t>(texts.size()), rows, 65001, flags, stop);
}

std::string record_of(dBASE3* db, int32_t recno) {
    // Gives the buffer the length of a whole record before the read fills it.
    std::string rec = blank_record(db);
    EXPECT_GE(DBREADREC(db, recno, rec.data()), -4);
    return rec;
}

TEST_F(apiWriteMany, EachCaseIsStoredAsDbSetValueStoresItAndEachRefusalStopsItsRow) {
    std::vector<ValueCase> cases = value_cases();
    std::vector<std::string> types = case_types(cases), defs, names;
    for (const std::string& type : types) {
        names.push_back(case_field(type));
        defs.insert(defs.end(), {case_field(type), type});
    }
    // Both lists point into the strings of defs and names, so neither vector may change from here
    // on. A null pointer ends each list.
    std::vector<const char*> fields, name_list;
    for (const std::string& d : defs) fields.push_back(d.c_str());
    fields.push_back(nullptr);
    for (const std::string& n : names) name_list.push_back(n.c_str());
    name_list.push_back(nullptr);
    dBASE3* db = DBCREAT(path("M").c_str(), fields.data(), nullptr);
    ASSERT_NE(db, nullptr);
    for (int16_t flags : {0, DB_VALUE_ALLOW_CUT}) {
        // Every case a row of its own, the other fields blank; the three
        // rows around a refused one show where the call stops.
        for (const ValueCase& c : cases) {
            SCOPED_TRACE("value_cases.tsv line " + std::to_string(c.line) + ": " + c.type + " \"" + c.text + "\"");
            // A column for each type, three empty texts in each; only the middle row of the case's
            // column gets a text.
            std::vector<std::vector<std::string>> columns(types.size(), std::vector<std::string>(3));
            size_t at = 0;
            while (types[at] != c.type) ++at;
            columns[at] = {"", c.text, ""};
            DB_WRITE_STOP stop{};
            // The table grows through both passes of flags, so records are counted from here.
            int32_t before = record_count(db);
            int32_t got = write_many(db, name_list, column_major(columns), 3, flags, &stop);
            std::string expected = blank_record(db);
            std::string set = expected;
            // The same text set alone in a blank record gives both the record and the code to
            // expect from the batch.
            int16_t outcome = DBSETVALUE(db, set.data(), names[at].c_str(), c.text.c_str(), 65001, flags);
            if (outcome == DB_VALUE_TAKEN || outcome == DB_VALUE_CUT) {
                EXPECT_EQ(got, 3);
                EXPECT_EQ(stop.row, -1);
                EXPECT_EQ(record_of(db, before + 2), set);
                EXPECT_EQ(record_of(db, before + 3), expected);
            } else {
                // Only row 0 went in: row 1 was refused and row 2, though blank and valid, was
                // never tried.
                EXPECT_EQ(got, 1);
                EXPECT_EQ(stop.row, 1);
                EXPECT_EQ(stop.field, static_cast<int16_t>(at));
                EXPECT_EQ(stop.code, outcome);
                EXPECT_EQ(record_count(db), before + 1) << "a refused row was appended";
            }
            // Holds DBSETVALUE itself to the case table: a refusal is due when the case names one,
            // or when its text needs a cut and flags does not allow it.
            EXPECT_EQ(!c.refused.empty() || (c.cut && !flags), outcome > DB_VALUE_CUT);
        }
    }
    DBCLOSE(db);
}

TEST_F(apiWriteMany, AnAppendRefusedStopsTheCallAndAMemoOfARefusedRowIsNotStored) {
    dBASE3* db = DBCREAT(path("U").c_str(), TextList{"ID", "C4", "NOTE", "M", "N", "N3"},
                         TextList{"ID", "ID", "C4U", nullptr});
    ASSERT_NE(db, nullptr);
    std::vector<const char*> names{"NOTE", "ID", "N", nullptr};  // a memo named first is still set last
    DB_WRITE_STOP stop{};
    // The third ID repeats the first, so the unique index refuses that append. All its values were
    // fine, hence field -1 below.
    std::string texts = column_major({{"first", "second", "third"}, {"A", "B", "A"}, {"1", "2", "3"}});
    EXPECT_EQ(write_many(db, names, texts, 3, 0, &stop), 2);
    EXPECT_EQ(stop.row, 2);
    EXPECT_EQ(stop.field, -1);
    EXPECT_EQ(stop.code, DB_ERR_DUPLICATE);
    EXPECT_EQ(record_count(db), 2);
    EXPECT_EQ(field(db, record_of(db, 2), "NOTE"), "second");
    int32_t blocks = db->dbf->dbt->number_of_block;
    // "1000" needs four places and N has three. N is field 2 in names, behind the memo.
    texts = column_major({{"kept out"}, {"C"}, {"1000"}});
    EXPECT_EQ(write_many(db, names, texts, 1, 0, &stop), 0);
    EXPECT_EQ(stop.field, 2);
    EXPECT_EQ(stop.code, DB_VALUE_TOO_WIDE);
    EXPECT_EQ(db->dbf->dbt->number_of_block, blocks) << "the refused row's memo was stored";
    // Within a batch (of an exclusive open) the rows are gathered and written together.
    DBCLOSE(db);
    db = DBSOPEN(path("U").c_str(), TextList::tags({"ID"}), DB_OPEN_EXCLUSIVE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(DBBATCH(db, 1), 0);
    texts = column_major({{"x", "y"}, {"C", "D"}, {"7", ""}});
    EXPECT_EQ(write_many(db, names, texts, 2, 0, &stop), 2);
    ASSERT_EQ(DBBATCH(db, 0), 0);
    Walk w = walk_forward(db, "ID");
    // C and D became records 3 and 4, so neither refused row used up a record number.
    EXPECT_EQ(w.recs, (std::vector<int32_t>{1, 2, 3, 4}));
    // An empty text leaves a numeric field blank, not zero.
    EXPECT_EQ(field(db, record_of(db, 4), "N"), "   ");
    DBCLOSE(db);
}

TEST_F(apiWriteMany, ArgumentsRefusedBeforeAnyRow) {
    dBASE3* db = DBCREAT(path("A").c_str(), TextList{"ID", "C4", "N", "N3"}, nullptr);
    ASSERT_NE(db, nullptr);
    std::vector<const char*> names{"ID", "N", nullptr}, unknown{"ID", "NOPE", nullptr}, none{nullptr};
    std::string texts = column_major({{"A", "B"}, {"1", "2"}});
    DB_WRITE_STOP stop{};
    EXPECT_EQ(DBWRITEMANY(nullptr, names.data(), texts.data(), 8, 2, 0, 0, &stop), DB_ERR_NODESC);
    EXPECT_EQ(DBWRITEMANY(db, nullptr, texts.data(), 8, 2, 0, 0, &stop), DB_ERR_NODESC);
    EXPECT_EQ(DBWRITEMANY(db, names.data(), nullptr, 8, 2, 0, 0, &stop), DB_ERR_NODESC);
    EXPECT_EQ(write_many(db, unknown, texts, 2, 0, &stop), DB_ERR_NAME);
    EXPECT_EQ(write_many(db, names, texts, -1, 0, &stop), DB_ERR_VALUE);
    // Three rows of two fields need six texts, and there are four.
    EXPECT_EQ(write_many(db, names, texts, 3, 0, &stop), DB_ERR_VALUE);  // texts for two rows only
    // Seven bytes leave out the final NUL, so the last text has no end.
    EXPECT_EQ(DBWRITEMANY(db, names.data(), texts.data(), 7, 2, 0, 0, &stop), DB_ERR_VALUE);  // the last cut off
    EXPECT_EQ(record_count(db), 0);
    EXPECT_EQ(stop.row, -1);
    // No rows is a success that appends nothing, even with texts left over, and the stop pointer
    // may be null.
    EXPECT_EQ(write_many(db, names, texts, 0, 0, nullptr), 0);
    EXPECT_EQ(DBWRITEMANY(db, none.data(), nullptr, 0, 2, 0, 0, nullptr), 2);  // two blank records
    EXPECT_EQ(write_many(db, names, texts, 2, 0, nullptr), 2);
    EXPECT_EQ(record_of(db, 1), blank_record(db));
    // Records 1 and 2 are the blank ones, so row 1 of the last call is record 4.
    EXPECT_EQ(record_of(db, 4), make_record(db, {{"ID", "B"}, {"N", "2"}}));
    DBCLOSE(db);
    db = DBSOPEN(path("A").c_str(), nullptr, DB_READ);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(write_many(db, names, texts, 2, 0, &stop), DB_ERR_READONLY);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo::test
