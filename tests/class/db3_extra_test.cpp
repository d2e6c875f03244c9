// The DB3 methods beyond the design's 31: a memo read whole, a record by
// number as the current record of the writing methods, the record count,
// and the texts the flat calls give.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db3_fixture.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

class DB3Extra : public Db3Test {};

TEST_F(DB3Extra, GetMemoGivesTheWholeTextAndItsLength) {
    const char* fields[] = {"NAME", "C10", "NOTES", "M", nullptr};
    DB3 db;
    ASSERT_EQ(db.Creat(table().c_str(), fields, kNoIndexes), 0);
    std::string text(6000, 'x');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = '\n';
    ASSERT_EQ(db.SetData("NAME", "long"), 0);
    ASSERT_EQ(db.SetData("NOTES", text.c_str()), 0);
    ASSERT_EQ(db.Write(), 0);
    ASSERT_EQ(db.ReadRecord(1), 0);

    int32_t n = db.GetMemo("NOTES", nullptr, 0);
    ASSERT_EQ(n, 6000);
    std::vector<char> whole(static_cast<size_t>(n) + 1);
    EXPECT_EQ(db.GetMemo("NOTES", whole.data(), n + 1), n);
    EXPECT_EQ(std::string(whole.data()), text);
    char head[8];
    EXPECT_EQ(db.GetMemo("NOTES", head, sizeof head), n);
    EXPECT_EQ(std::string(head), text.substr(0, 7));
    EXPECT_EQ(db.GetMemo("NAME", head, sizeof head), DB_ERR_DEFINITION);

    DB3 none;
    EXPECT_EQ(none.GetMemo("NOTES", head, sizeof head), DB_ERR_NODESC);
    EXPECT_EQ(none.ReadRecord(1), DB_ERR_NODESC);
    EXPECT_EQ(none.RecordCount(), DB_ERR_NODESC);
}

// A record read by number is the one Modify changes, with the indexes in
// step; the current index keeps its place for ReadNext.
TEST_F(DB3Extra, ReadRecordMakesTheCurrentRecordForTheWritingMethods) {
    make_people({{"SMITH", "ROME"}, {"JONES", "OSLO"}, {"BROWN", "LIMA"}});
    DB3 db(table().c_str(), kPeopleIndexes, DB_OPEN_SHARED);
    ASSERT_FALSE(!db);
    ASSERT_EQ(db.RecordCount(), 3);

    ASSERT_EQ(db.ReadFirst("NAME"), 0);  // BROWN, record 3
    ASSERT_EQ(db.ReadRecord(1), 0);
    EXPECT_EQ(db.rec_no, 1);
    EXPECT_EQ(field(db, "NAME"), "SMITH");
    ASSERT_EQ(db.SetData("NAME", "ADAMS"), 0);
    ASSERT_EQ(db.Modify(), 0);
    EXPECT_EQ(walk(db, "NAME", "NAME"), (std::vector<std::string>{"ADAMS", "BROWN", "JONES"}));

    ASSERT_EQ(db.ReadFirst("NAME"), 0);  // ADAMS
    ASSERT_EQ(db.ReadRecord(2), 0);      // JONES by number
    ASSERT_EQ(db.ReadNext(), 0);         // after ADAMS in the index
    EXPECT_EQ(field(db, "NAME"), "BROWN");

    ASSERT_EQ(db.Delete(), 0);
    EXPECT_EQ(db.ReadRecord(3), DB_ERR_DELETED);
    EXPECT_EQ(db.ReadRecord(4), DB_ERR_EOF);
    EXPECT_EQ(db.ReadRecord(0), DB_ERR_BOF);
    EXPECT_EQ(db.rec_no, 3);
}

TEST_F(DB3Extra, TextsAreTheFlatCalls) {
    EXPECT_STREQ(DB3::ErrorText(DB_ERR_DUPLICATE), DBERRORTEXT(DB_ERR_DUPLICATE));
    EXPECT_STREQ(DB3::ErrorText(-94), "unknown error");
    DB3 missing(file("NOSUCH").c_str(), kNoIndexes, DB_OPEN_READ);
    EXPECT_EQ(missing.ErrorNo(), DB_ERR_DBF);
    std::string last = DB3::LastError();
    EXPECT_EQ(last, DBLASTERROR());
    EXPECT_NE(last.find("DBERRORNO -91"), std::string::npos) << last;
    EXPECT_STREQ(DB3::Version(), TABULO_VERSION_STRING);
}

// Records written in a batch are gathered (the file keeps its size, reads
// and the indexes see them) until the batch is turned off, which writes them.
TEST_F(DB3Extra, BatchGathersWritesUntilItIsTurnedOff) {
    make_people({{"SMITH", "ROME"}});
    std::string dbf = table() + ".DBF";
    // The file's size as the directory tells it: an open denying others
    // write keeps other opens out on Windows.
    auto size = [&] { return static_cast<long>(std::filesystem::file_size(dbf)); };
    {
        DB3 shared(table().c_str(), kPeopleIndexes, DB_OPEN_SHARED);
        EXPECT_EQ(shared.Batch(1), DB_ERR_VALUE);  // others could miss the gathered records
    }
    DB3 db(table().c_str(), kPeopleIndexes, DB_OPEN_EXCLUSIVE);
    ASSERT_FALSE(!db);
    long before = size();
    ASSERT_EQ(db.Batch(1), 0);
    EXPECT_EQ(db.Batch(1), 0);  // on already
    const char* rows[][2] = {{"JONES", "OSLO"}, {"BROWN", "LIMA"}, {"ADAMS", "ROME"}, {"CLARK", "BERN"}};
    const std::string blank(static_cast<size_t>(db.RecordLength()), ' ');  // a whole record behind the flag
    for (const auto& row : rows) {
        db.SetRecord(blank.c_str());
        ASSERT_EQ(db.SetData("NAME", row[0]), 0);
        ASSERT_EQ(db.SetData("CITY", row[1]), 0);
        EXPECT_EQ(db.Write(), std::string(row[0]) == "ADAMS" ? DB_ERR_DUPLICATE : 0) << row[0];  // ROME twice
    }
    EXPECT_EQ(db.RecordCount(), 4);
    EXPECT_EQ(size(), before) << "a gathered record reached the file";
    ASSERT_EQ(db.ReadRecord(4), 0);
    EXPECT_EQ(field(db, "NAME"), "CLARK");
    EXPECT_EQ(walk(db, "NAME", "NAME"), (std::vector<std::string>{"BROWN", "CLARK", "JONES", "SMITH"}));
    ASSERT_EQ(db.Batch(0), 0);
    EXPECT_GT(size(), before);
    db.Close();
    DB3 back(table().c_str(), kPeopleIndexes, DB_OPEN_READ);
    EXPECT_EQ(walk(back, "CITY", "NAME"), (std::vector<std::string>{"CLARK", "BROWN", "JONES", "SMITH"}));
    DB3 none;
    EXPECT_EQ(none.Batch(1), DB_ERR_NODESC);
}

}  // namespace
}  // namespace tabulo::test
