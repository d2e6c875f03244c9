// DBMEMOEND: where a memo file would end a text, and DBSETDATA's refusal of
// a memo text that would be cut there, by the one rule.
#include <gtest/gtest.h>

#include <string>

#include "api_support.h"

namespace tabulo::test {
namespace {

class apiMemoEnd : public TempDirTest {};

TEST_F(apiMemoEnd, TheFirstEndMarkEndsTheTextAndAMemoRefusesIt) {
    const struct {
        std::string text;
        int32_t end;
    } kCases[] = {
        {"", 0},
        {"plain text", 10},
        {"\x1a", 0},
        {"ab\x1a" "cd\x1a", 2},
        {"last\x1a", 4},
        {std::string(600, 'x') + "\x1a", 600},  // past a block's length
        {"\x1b\x19\x9a", 3},                    // bytes beside the mark are text
    };
    std::string file = path("NOTES.DBF");
    dBASE3* db = DBCREAT(file.c_str(), TextList{"NOTE", "M", nullptr}, nullptr);
    ASSERT_NE(db, nullptr);
    std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.end);
        const auto length = static_cast<int32_t>(c.text.size());
        EXPECT_EQ(DBMEMOEND(c.text.data(), length), c.end);
        // A mark the text holds is refused by the memo field; none is stored.
        const bool cut = c.end < length;
        EXPECT_EQ(DBSETDATA(db, rec.data(), "NOTE", c.text.c_str()), cut ? DB_ERR_VALUE : DB_OK);
    }
    DBCLOSE(db);
    // Only the bytes given are read: a mark after them ends nothing.
    EXPECT_EQ(DBMEMOEND("abc\x1a", 3), 3);
    EXPECT_EQ(DBMEMOEND(nullptr, 0), DB_ERR_NODESC);
    EXPECT_EQ(DBMEMOEND("abc", -1), DB_ERR_VALUE);
}

}  // namespace
}  // namespace tabulo::test
