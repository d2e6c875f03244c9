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

// A name whose last dot stands in a directory part: the extension is read
// from the file part alone, so the memo file lies beside the table file and
// never opens (and empties) it, nor the file the name itself spells.
TEST_F(DbtConformanceTest, MemoFileNeverTakesTheTableFile) {
    struct Case {
        const char* name;   // relative to the test directory
        const char* table;  // a file that must keep its bytes
        const char* memo;   // the memo file
    };
    const Case cases[] = {
        {"v1.2/t", "v1.2/t", "v1.2/t.DBT"},
        {"v1.2\\t", "v1.2/t.DBF", "v1.2/t.DBT"},
        {"a.b/c", "a.b/c.DBF", "a.b/c.DBT"},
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
