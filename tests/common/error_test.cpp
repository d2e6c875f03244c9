// The error state: recording a failure's module and line, and the code table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/error.h"

namespace tabulo {
namespace {

// Checks that noting where a failure happened and storing its code are separate steps: TB_FAIL and
// fail fill __err_func and __err_line and hand the code back, while set_error alone changes
// __db_error here.
TEST(ErrorState, FailRecordsModuleAndLineOnly) {
    __db_error = 0;
    // Must stay directly above the TB_FAIL line, since __LINE__ + 1 names the line that follows.
    int line = __LINE__ + 1;
    EXPECT_EQ(TB_FAIL(DB_ERR_IO, "NREAD"), DB_ERR_IO);
    EXPECT_STREQ(__err_func, "NREAD");
    EXPECT_EQ(__err_line, line);
    EXPECT_EQ(__db_error, 0);
    EXPECT_EQ(fail(DB_ERR_EOF, "A_VERY_LONG_MODULE_NAME", 3), DB_ERR_EOF);
    EXPECT_EQ(std::string(__err_func), "A_VERY_LONG_MOD");  // 15 characters and the zero
}

TEST(ErrorState, SetErrorStores) {
    EXPECT_EQ(set_error(DB_ERR_DBF), DB_ERR_DBF);
    EXPECT_EQ(__db_error, DB_ERR_DBF);
    set_error(DB_OK);
    EXPECT_EQ(__db_error, 0);
}

TEST(ErrorTable, EveryCodeHasNameAndText) {
    std::set<std::string> texts;
// The set's insert gives false for a repeated text, so two codes sharing one fail.
#define CHECK_ROW(name, value, text)                 \
    EXPECT_STREQ(error_name(value), #name);          \
    EXPECT_STREQ(error_text(value), text);           \
    EXPECT_TRUE(texts.insert(text).second) << #name;
    TABULO_ERRORS(CHECK_ROW)
#undef CHECK_ROW
    EXPECT_EQ(texts.size(), 26u);
    EXPECT_STREQ(error_text(-77), "unknown error");
}

}  // namespace
}  // namespace tabulo
