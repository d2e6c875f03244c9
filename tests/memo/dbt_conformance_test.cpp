// The memo engine against the rules its callers rely on: the memo file's
// name never being the table file's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "memo/dbt.h"
#include "support/tempdir.h"

namespace tabulo {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class DbtConformanceTest : public test::TempDirTest {};

// A name whose last dot stands in a directory part: completion takes the
// text after that dot as the extension, so the table file is the name
// itself. The memo file must take the extension off at that same dot and
// never open (and empty) the table file.
TEST_F(DbtConformanceTest, MemoFileNeverTakesTheTableFile) {
    struct Case {
        const char* name;   // relative to the test directory
        const char* table;  // the file the table engine opens for it
        const char* memo;   // the memo file
    };
    const Case cases[] = {
        {"v1.2/t", "v1.2/t", "v1.DBT"},
        {"v1.2\\t", "v1.2/t", "v1.DBT"},
        {"a.b/c", "a.b/c", "a.DBT"},
    };
    const std::vector<uint8_t> table_bytes = {0x83, 126, 3, 7, 0, 0, 0, 0, 65, 0, 11, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fs::path(path(c.table)).parent_path();
        fs::create_directories(dir);
        write_file(path(c.table), table_bytes);
        DBT* dbt = _dbt_creat(path(c.name).c_str());
        ASSERT_NE(dbt, nullptr);
        EXPECT_EQ(_dbt_append(dbt, "text"), 1);
        EXPECT_EQ(_dbt_finish(dbt), 0);
        EXPECT_EQ(read_file(path(c.table)), table_bytes);
        EXPECT_EQ(read_file(path(c.memo)).size(), 2u * 512);
        fs::remove_all(dir);
        fs::remove(path(c.memo));
    }
}

}  // namespace
}  // namespace tabulo
