// DBFIELDCHECK: the rule of a field definition, case by case, with the
// answer DBCREAT gives for the same field in its list: a field the check
// takes is created with the width it names, one it refuses is refused with
// the same code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_support.h"
#include "table/dbf.h"

namespace tabulo::test {
namespace {

struct Case {
    const char* name;
    char type;
    int32_t width, decimals;
    int16_t answer;       // the width taken, or the code
    const char* listed;   // the type text of DBCREAT's list that makes the same field; null: none does
};

constexpr int16_t kNo = DB_ERR_DEFINITION;

const Case kCases[] = {
    // C widths about the edges: 256 would wrap to 0 in the descriptor's byte.
    {"NAME", 'C', 0, 0, kNo, "C0"},
    {"NAME", 'C', 1, 0, 1, "C1"},
    {"NAME", 'C', 254, 0, 254, "C254"},
    {"NAME", 'C', 255, 0, kNo, "C255"},
    {"NAME", 'C', 256, 0, kNo, "C256"},
    {"NAME", 'C', -1, 0, kNo, "C-1"},
    {"NAME", 'C', 10, 2, kNo, nullptr},
    // N widths and decimals about the edges: room for a digit and the point.
    {"AMOUNT", 'N', 1, 0, 1, "N1"},
    {"AMOUNT", 'N', 20, 0, 20, "N20"},
    {"AMOUNT", 'N', 21, 0, kNo, "N21"},
    {"AMOUNT", 'N', 0, 0, kNo, "N0"},
    {"AMOUNT", 'N', 10, 8, 10, "N10.8"},
    {"AMOUNT", 'N', 10, 9, kNo, "N10.9"},
    {"AMOUNT", 'N', 10, 10, kNo, "N10.10"},
    {"AMOUNT", 'N', 3, 1, 3, "N3.1"},
    {"AMOUNT", 'N', 2, 1, kNo, "N2.1"},
    {"AMOUNT", 'N', 20, 18, 20, "N20.18"},
    {"AMOUNT", 'N', 20, 19, kNo, "N20.19"},
    {"AMOUNT", 'N', 5, -1, kNo, "N5.-1"},
    // Fixed widths: given as 0; a width or decimals given are refused.
    {"BORN", 'D', 0, 0, 8, "D"},
    {"OK", 'L', 0, 0, 1, "L"},
    {"NOTE", 'M', 0, 0, 10, "M"},
    {"BORN", 'D', 8, 0, kNo, nullptr},
    {"OK", 'L', 1, 0, kNo, nullptr},
    {"NOTE", 'M', 0, 1, kNo, nullptr},
    // Names: 1 to 10 bytes of any value.
    {"ABCDEFGHIJ", 'C', 5, 0, 5, "C5"},
    {"ABCDEFGHIJK", 'C', 5, 0, kNo, "C5"},
    {"", 'C', 5, 0, kNo, "C5"},
    {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96", 'C', 5, 0, 5, "C5"},            // 5 characters, 10 bytes of UTF-8
    {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96\xC3\x9C", 'C', 5, 0, kNo, "C5"},  // 6 characters, 12 bytes
    {"\xC4RGER", 'C', 5, 0, 5, "C5"},                                              // a byte of Latin-1
    // Unknown type letters, lower case among them.
    {"NAME", 'X', 5, 0, kNo, "X5"},
    {"NAME", 'c', 5, 0, kNo, "c5"},
    {"NAME", 'F', 10, 2, kNo, "F10.2"},
    {"NAME", '\xC3', 0, 0, kNo, "\xC3"},
};

std::string described(const Case& c) {
    return std::string("\"") + c.name + "\" " + (c.type ? std::string(1, c.type) : "-") + " " +
           std::to_string(c.width) + "." + std::to_string(c.decimals);
}

class apiFieldCheck : public TempDirTest {};

TEST_F(apiFieldCheck, EachCaseAnswersAsDbcreatDoes) {
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(described(c));
        char why[96];
        std::memset(why, 'x', sizeof why);
        EXPECT_EQ(DBFIELDCHECK(c.name, c.type, c.width, c.decimals, why, sizeof why), c.answer);
        // A refusal says why; a field taken leaves the reason empty.
        EXPECT_EQ(why[0] == '\0', c.answer > 0) << why;
        EXPECT_LT(std::strlen(why), sizeof why);
        if (!c.listed) continue;
        std::string file = path("T" + std::to_string(n++) + ".DBF");
        dBASE3* db = DBCREAT(file.c_str(), TextList{c.name, c.listed, nullptr}, nullptr);
        if (c.answer < 0) {
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(DBERRORNO(), c.answer);
            continue;
        }
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->dbf->sd[0].field_length, c.answer);
        EXPECT_EQ(db->dbf->sd[0].decimal_length, c.decimals);
        EXPECT_EQ(DBRECLEN(db), 1 + c.answer);
        DBCLOSE(db);
    }
}

TEST_F(apiFieldCheck, TheNameOrTheTypeAlone) {
    EXPECT_EQ(DBFIELDCHECK("ABCDEFGHIJ", 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(DBFIELDCHECK("ABCDEFGHIJK", 0, 0, 0, nullptr, 0), kNo);
    EXPECT_EQ(DBFIELDCHECK("", 0, 999, 7, nullptr, 0), kNo);
    EXPECT_EQ(DBFIELDCHECK(nullptr, 'D', 0, 0, nullptr, 0), 8);
    EXPECT_EQ(DBFIELDCHECK(nullptr, 'C', 255, 0, nullptr, 0), kNo);
    // A bad name is told before a bad type.
    char why[96];
    EXPECT_EQ(DBFIELDCHECK("ABCDEFGHIJK", 'C', 0, 0, why, sizeof why), kNo);
    EXPECT_STREQ(why, "a name has at most 10 characters");
}

TEST_F(apiFieldCheck, TheReasonsInWords) {
    struct Said {
        char type;
        int32_t width, decimals;
        const char* why;
    };
    const Said kSaid[] = {
        {'C', 255, 0, "C needs a width from 1 to 254, as in C20"},
        {'N', 21, 0, "N needs a width from 1 to 20 and may have decimals, as in N10.2"},
        {'N', 10, 9, "N<width>.<dec> needs dec <= width - 2"},
        {'D', 5, 0, "D takes no width"},
        {'C', 10, 2, "C takes no decimals"},
        {'Q', 0, 0, "the type is C<width>, N<width>[.<dec>], D, L or M"},
    };
    for (const Said& s : kSaid) {
        char why[96];
        EXPECT_EQ(DBFIELDCHECK("F", s.type, s.width, s.decimals, why, sizeof why), kNo);
        EXPECT_STREQ(why, s.why);
    }
}

TEST_F(apiFieldCheck, TheReasonIsCutToItsBuffer) {
    char why[6];
    std::memset(why, 'x', sizeof why);
    EXPECT_EQ(DBFIELDCHECK("F", 'C', 0, 0, why, 5), kNo);
    EXPECT_STREQ(why, "C ne");
    EXPECT_EQ(why[5], 'x');
    EXPECT_EQ(DBFIELDCHECK("F", 'C', 0, 0, nullptr, 0), kNo);
    EXPECT_EQ(DBFIELDCHECK("F", 'C', 0, 0, why, -1), DB_ERR_VALUE);
    EXPECT_EQ(DBFIELDCHECK("F", 'C', 0, 0, nullptr, 5), DB_ERR_VALUE);
}

}  // namespace
}  // namespace tabulo::test

namespace tabulo::test {
namespace {

// DBKEYTYPECHECK: the key types an index takes, each case also given to
// DBCREAT's index list over a field wide enough, which takes the same ones.
TEST_F(apiFieldCheck, KeyTypesAsTheIndexListTakesThem) {
    const struct {
        char type;
        int32_t length;
        int16_t answer;
        const char* listed;  // the key type text; null: none gives it
    } kKeys[] = {
        {'C', 0, kNo, "C0"},      {'C', 1, 1, "C1"},        {'C', 100, 100, "C100"}, {'C', 101, kNo, "C101"},
        {'C', -5, kNo, "C-5"},    {'N', 0, 8, "N"},         {'D', 0, 8, "D"},        {'N', 8, kNo, nullptr},
        {'X', 0, kNo, "X"},       {'c', 10, kNo, nullptr},
    };
    int n = 0;
    for (const auto& k : kKeys) {
        SCOPED_TRACE(std::string(1, k.type) + std::to_string(k.length));
        char why[96];
        EXPECT_EQ(DBKEYTYPECHECK(k.type, k.length, why, sizeof why), k.answer);
        EXPECT_EQ(why[0] == '\0', k.answer > 0) << why;
        if (!k.listed) continue;
        std::string file = path("K" + std::to_string(n++) + ".DBF");
        const char* field = k.type == 'D' ? "D" : k.type == 'N' ? "N8" : "C200";
        dBASE3* db = DBCREAT(file.c_str(), TextList{"F", field, nullptr}, TextList{"BYF", "F", k.listed, nullptr});
        EXPECT_EQ(db != nullptr, k.answer > 0);
        if (db) DBCLOSE(db);
        else EXPECT_EQ(DBERRORNO(), kNo);
    }
    char why[96];
    EXPECT_EQ(DBKEYTYPECHECK('C', 120, why, sizeof why), kNo);
    EXPECT_STREQ(why, "a key of 120 characters (1 to 100 can be indexed)");
    EXPECT_EQ(DBKEYTYPECHECK('C', 10, nullptr, 4), DB_ERR_VALUE);
}

}  // namespace
}  // namespace tabulo::test
