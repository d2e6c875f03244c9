// File names a table's memo file and indexes get from the table's name, in
// both front ends: the extension is read from the file part alone, so a
// directory's name may hold a dot and no file the name does not name is
// touched.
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
    // Without its extension, a table in a dotted directory gets ".DBF".
    db = DBCREAT(dotted("PEOPLE").c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    for (const char* file : {"my.dir/PEOPLE.DBF", "my.dir/PEOPLE.DBT", "my.dir/NAMES.NDX"})
        EXPECT_TRUE(fs::exists(path(file))) << file;
    // A tag reaching into a dotted directory gets ".NDX" too.
    const char* const deeper[] = {"my.dir/X", "NAME", "C10", nullptr, nullptr, nullptr};
    db = DBCREAT(path("U").c_str(), kFields, deeper);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    EXPECT_TRUE(fs::exists(path("my.dir/X.NDX")));
}

// Each name creates exactly the files it names, and opens them again through
// both front ends; a file the name does not name (a bystander the extension
// rule once took for the table) keeps its bytes.
TEST_F(apiNames, NamesReachOnlyTheFilesTheyName) {
    const struct {
        const char* table;
        std::vector<const char*> files;  // table, memo and index files made
        const char* bystander;
    } cases[] = {
        {"./ab", {"ab.DBF", "ab.DBT", "NAMES.NDX"}, "ab"},
        {"d.x/a", {"d.x/a.DBF", "d.x/a.DBT", "d.x/NAMES.NDX"}, "d.x/a"},
        {"sub/../DATA", {"DATA.DBF", "DATA.DBT", "NAMES.NDX"}, nullptr},
        {"sub\\..\\BACK", {"BACK.DBF", "BACK.DBT", "NAMES.NDX"}, nullptr},
        {"dir.x\\t.dbf", {"dir.x/t.dbf", "dir.x/t.DBT", "dir.x/NAMES.NDX"}, nullptr},
        {"a.b.c", {"a.b.c", "a.b.DBT", "NAMES.NDX"}, nullptr},
        {"d.x/z.", {"d.x/z.DBF", "d.x/z.DBT", "d.x/NAMES.NDX"}, nullptr},
    };
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    for (const char* dir : {"d.x", "sub", "dir.x"}) fs::create_directory(path(dir));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        for (const char* file : c.files) fs::remove(path(file));  // left by an earlier case
        if (c.bystander) write_file(path(c.bystander), kept);
        std::string table = path(c.table);
        dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "SMITH"), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTES", "a memo"), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        DBCLOSE(db);
        for (const char* file : c.files) EXPECT_TRUE(fs::exists(path(file))) << file;
        if (c.bystander) {
            EXPECT_EQ(read_file(path(c.bystander)), kept) << c.bystander;
        }

        db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        char key[16] = "SMITH", memo[4097] = "";
        EXPECT_EQ(DBREADIDX(db, "NAMES", key, rec.data()), 0);
        EXPECT_EQ(DBGETDATA(db, rec.data(), "NOTES", memo), 0);
        EXPECT_STREQ(memo, "a memo");
        DBCLOSE(db);
        DB3 object(table.c_str(), kIndexes, DB_READWRITE);
        ASSERT_FALSE(!object) << object.ErrorNo();
        char again[16] = "SMITH";
        EXPECT_EQ(object.ReadIndex("NAMES", again), 0);
    }
}

TEST_F(apiNames, ADotOnlyBeforeTheNameIsALongExtension) {
    EXPECT_EQ(DBCREAT(path(".hidden").c_str(), kFields, kIndexes), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NAME);
    EXPECT_TRUE(fs::is_empty(tmp.dir()));
    dBASE3* db = DBCREAT(path(".hidden.DBF").c_str(), kFields, nullptr);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    EXPECT_TRUE(fs::exists(path(".hidden.DBF")));
    EXPECT_TRUE(fs::exists(path(".hidden.DBT")));
}

#ifndef _WIN32
// The drive prefix is dropped on this host; the extension rule stays that of
// the name after it.
TEST_F(apiNames, ADrivePrefixNamesTheSameFiles) {
    fs::create_directory(path("v.1"));
    std::string table = "C:" + tmp.dir() + "\\v.1\\DATA";
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    DBCLOSE(db);
    for (const char* file : {"v.1/DATA.DBF", "v.1/DATA.DBT", "v.1/NAMES.NDX"})
        EXPECT_TRUE(fs::exists(path(file))) << file;
}
#endif

}  // namespace
}  // namespace tabulo::test
