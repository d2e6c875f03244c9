// File names a table's memo file and indexes get from the table's name, in
// both front ends, also where a directory's name holds a dot.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tabulo/db3.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

const char* const kFields[] = {"NAME", "C10", "NOTES", "M", nullptr};
const char* const kIndexes[] = {"NAMES", "NAME", "C10", nullptr, nullptr, nullptr};

class apiNames : public TempDirTest {
protected:
    // A directory whose name has a dot, as home and temporary directories often do.
    std::string dotted(const char* table) {
        fs::create_directory(path("my.dir"));
        return path("my.dir") + "/" + table;
    }
};

TEST_F(apiNames, MemoAndIndexFilesBesideATableInADottedDirectory) {
    std::string table = dotted("PEOPLE.DBF");
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "SMITH"), 0);
    ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTES", "a memo"), 0);
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    DBCLOSE(db);
    EXPECT_TRUE(fs::exists(path("my.dir/PEOPLE.DBT")));
    EXPECT_TRUE(fs::exists(path("my.dir/NAMES.NDX")));

    db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    char key[16] = "SMITH";
    ASSERT_EQ(DBREADIDX(db, "NAMES", key, rec.data()), 0);
    char memo[4097];
    ASSERT_EQ(DBGETDATA(db, rec.data(), "NOTES", memo), 0);
    EXPECT_STREQ(memo, "a memo");
    DBCLOSE(db);

    DB3 object(table.c_str(), kIndexes, DB_READWRITE);
    ASSERT_FALSE(!object) << object.ErrorNo();
    char again[16] = "SMITH";
    EXPECT_EQ(object.ReadIndex("NAMES", again), 0);
}

TEST_F(apiNames, TagsAndTablesKeepTheirOwnExtensions) {
    const char* const indexes[] = {"BYN.IDX", "NAME", "C10", nullptr, nullptr, nullptr};
    dBASE3* db = DBCREAT(path("T.TAB").c_str(), kFields, indexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    for (const char* file : {"T.TAB", "T.DBT", "BYN.IDX"}) EXPECT_TRUE(fs::exists(path(file))) << file;
    // Without its extension, a table in a dotted directory is refused as before.
    EXPECT_EQ(DBCREAT(dotted("PEOPLE").c_str(), kFields, kIndexes), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NAME);
}

}  // namespace
}  // namespace tabulo::test
