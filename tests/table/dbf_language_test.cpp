// The language-driver byte: read as the file holds it, set and written by
// the close, refused on a table opened read only.
#include <gtest/gtest.h>

#include "real_files.h"
#include "table/dbf.h"
#include "table/dbf_language.h"
#include "tempdir.h"

namespace tabulo::test {
namespace {

class DbfLanguageTest : public TempDirTest {};

TEST_F(DbfLanguageTest, TheByteIsWrittenByTheCloseAndReadBack) {
    const char* fields[] = {"A", "C5", nullptr};
    DBF* dbf = _dbf_creat(path("t").c_str(), fields);
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(dbf_language_driver(dbf), 0);
    ASSERT_EQ(dbf_set_language_driver(dbf, 0xC9), 0);
    ASSERT_EQ(_dbf_finish(dbf), 0);
    EXPECT_EQ(read_file(path("t.DBF"))[29], 0xC9);
    DBF* ro = _dbf_ready(path("t").c_str(), DB_READ);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(dbf_language_driver(ro), 0xC9);
    EXPECT_EQ(dbf_set_language_driver(ro, 0x65), DB_ERR_READONLY);
    _dbf_finish(ro);
    EXPECT_EQ(read_file(path("t.DBF"))[29], 0xC9);
    EXPECT_EQ(dbf_set_language_driver(nullptr, 1), DB_ERR_NODESC);
}

TEST_F(DbfLanguageTest, ARealFileSaysItsCodePage) {
    REQUIRE_REAL_FILES();
    DBF* dbf = _dbf_ready((std::string(fixtures_real()) + "/cp1251.dbf").c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(dbf_language_driver(dbf), 0xC9);
    _dbf_finish(dbf);
}

}  // namespace
}  // namespace tabulo::test
