// The value calls: the shared table of values as text set through
// DBSETVALUE into a field of each type, and the companions at their edges
// (code pages' character boundaries, arguments out of range).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_support.h"
#include "../values/value_cases.h"

namespace tabulo::test {
namespace {

// The outcome a case's name stands for.
int16_t outcome_named(const std::string& name) {
#define TABULO_VALUE_NAME_(n, value, text) \
    if (name == std::string(#n).substr(9)) return value;
    TABULO_VALUE_OUTCOMES(TABULO_VALUE_NAME_)
#undef TABULO_VALUE_NAME_
    ADD_FAILURE() << "no outcome " << name;
    return -1;
}

class apiValues : public TempDirTest {};

// A field's place in the record, from the descriptors.
struct Place {
    size_t offset = 1, width = 0;
    int decimals = 0;
};

Place place_of(const dBASE3* db, const std::string& name) {
    Place p;
    for (int i = 0; i < db->dbf->number_of_field; ++i) {
        const STRUCT_DEF& sd = db->dbf->sd[i];
        if (name == sd.field_name) {
            p.width = sd.field_length;
            p.decimals = sd.decimal_length;
            return p;
        }
        p.offset += sd.field_length;
    }
    ADD_FAILURE() << "no field " << name;
    return p;
}

TEST_F(apiValues, EachTextIsSetAsTheTableOfCasesSays) {
    std::vector<ValueCase> cases = value_cases();
    ASSERT_GT(cases.size(), 40u);
    std::vector<std::string> defs;
    for (const std::string& type : case_types(cases)) defs.insert(defs.end(), {case_field(type), type});
    defs.insert(defs.end(), {"NOTE", "M"});
    std::vector<const char*> fields;
    for (const std::string& d : defs) fields.push_back(d.c_str());
    fields.push_back(nullptr);
    dBASE3* db = DBCREAT(path("V").c_str(), fields.data(), nullptr);
    ASSERT_NE(db, nullptr);
    for (const ValueCase& c : cases) {
        SCOPED_TRACE("value_cases.tsv line " + std::to_string(c.line) + ": " + c.type + " \"" + c.text + "\"");
        std::string name = case_field(c.type);
        Place at = place_of(db, name);
        size_t offset = at.offset, width = at.width;
        for (int16_t flags : {0, DB_VALUE_ALLOW_CUT}) {
            std::string rec(static_cast<size_t>(DBRECLEN(db)), '#');
            std::string before = rec;
            int16_t got = DBSETVALUE(db, rec.data(), name.c_str(), c.text.c_str(), 65001, flags);
            std::string field = rec.substr(offset, width);
            if (!c.refused.empty() || (c.cut && !flags)) {
                EXPECT_EQ(got, c.cut ? int16_t{DB_VALUE_TOO_LONG} : outcome_named(c.refused));
                EXPECT_EQ(rec, before) << "a refusal changed the record";
            } else {
                EXPECT_EQ(got, c.cut ? DB_VALUE_CUT : DB_VALUE_TAKEN);
                EXPECT_EQ(field, c.stored);
                EXPECT_EQ(rec.substr(0, offset), before.substr(0, offset))
                    << "bytes before the field changed";
            }
        }
        // The companions agree with the setter on N, D and L.
        char out[256];
        if (c.type[0] == 'N' && !c.text.empty()) {
            int16_t got = DBNUMTEXT(c.text.c_str(), static_cast<int16_t>(width),
                                    static_cast<int16_t>(at.decimals), out);
            EXPECT_EQ(got, c.refused.empty() ? 0 : outcome_named(c.refused));
            if (got == 0) {
                EXPECT_EQ(std::string(out), c.stored);
            }
        }
        if (c.type == "D" && !c.text.empty()) {
            int16_t got = DBDATETEXT(c.text.c_str(), out);
            EXPECT_EQ(got, c.refused.empty() ? 0 : outcome_named(c.refused));
            if (got == 0) {
                EXPECT_EQ(std::string(out), c.stored);
            }
        }
        if (c.type == "L" && !c.text.empty()) {
            int16_t got = DBLOGTEXT(c.text.c_str(), out);
            EXPECT_EQ(got, c.refused.empty() ? 0 : outcome_named(c.refused));
            if (got == 0) {
                EXPECT_EQ(std::string(out), c.stored);
            }
        }
    }
    // A memo's text goes to the memo file; blanks leave the field blank.
    std::string rec = blank_record(db);
    EXPECT_EQ(DBSETVALUE(db, rec.data(), "NOTE", "a long story", 0, 0), 0);
    char back[64];
    EXPECT_EQ(DBGETDATA(db, rec.data(), "NOTE", back), 0);
    EXPECT_STREQ(back, "a long story");
    EXPECT_EQ(DBSETVALUE(db, rec.data(), "NOTE", "  ", 0, 0), 0);
    EXPECT_EQ(rec, blank_record(db));
    EXPECT_EQ(DBSETVALUE(db, rec.data(), "NOSUCH", "1", 0, 0), DB_ERR_NAME);
    EXPECT_EQ(DBSETVALUE(db, nullptr, "NOTE", "1", 0, 0), DB_ERR_NODESC);
    DBCLOSE(db);
}

// Where each code page lets a text be cut: never inside a character, a
// byte that begins none or a sequence cut short counting as one.
TEST(apiValuesCut, TextsAreCutBetweenCharactersOfTheirCodePage) {
    const struct {
        const char* text;
        int32_t code_page, width, bytes, chars;
    } cases[] = {
        {"\xC4\xE3\xBA\xC3", 936, 3, 2, 1},        // two GBK characters, three bytes room
        {"\xC4\xE3\xBA\xC3", 936, 4, 4, 2},
        {"a\xC4\xE3" "b", 936, 2, 1, 1},
        {"\xC4\xE3\xBA\xC3", 1252, 3, 3, 3},       // one byte a character
        {"\x82\xA0\x82\xA2", 932, 3, 2, 1},        // Shift JIS
        {"\xA4\xA4\xA4\xE5", 950, 3, 2, 1},        // Big5
        {"\xC3\xA9\xC3\xA9", 65001, 3, 2, 1},      // UTF-8
        {"\xE4\xB8\xAD" "x", 65001, 2, 0, 0},
        {"\xF0\x9F\x98\x80", 65001, 4, 4, 1},
        {"\xFF\xC3" "a", 65001, 3, 3, 3},          // a stray byte and a lead without its trail
        {"ab\xC4", 936, 3, 3, 3},                  // a lead byte at the end
        {"", 936, 5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code_page) + " width " + std::to_string(c.width));
        int32_t chars = -1;
        EXPECT_EQ(DBTEXTCUT(c.text, static_cast<int32_t>(std::strlen(c.text)), c.width, c.code_page, &chars), c.bytes);
        EXPECT_EQ(chars, c.chars);
    }
    EXPECT_EQ(DBTEXTCUT(nullptr, 0, 0, 0, nullptr), DB_ERR_NODESC);
    EXPECT_EQ(DBTEXTCUT("a", -1, 0, 0, nullptr), DB_ERR_VALUE);
    char out[8];
    EXPECT_EQ(DBNUMTEXT("1", 0, 0, out), DB_ERR_VALUE);
    EXPECT_EQ(DBNUMTEXT(nullptr, 3, 0, out), DB_ERR_NODESC);
    EXPECT_EQ(DBDATETEXT("2024-01-01", nullptr), DB_ERR_NODESC);
}

// Exponents of seven digits and more on digit strings as long: the
// exponent and the digits' own places together give the value, however
// large each is alone.
TEST(apiValuesNumbers, LongDigitStringsWithLongExponents) {
    const std::string zeros(1000000, '0');
    const struct {
        std::string text;
        int16_t outcome;
        const char* stored;  // in N5.1
    } cases[] = {
        {"0." + zeros + "1e1000001", DB_VALUE_TAKEN, "  1.0"},
        {"1" + zeros + "0e-1000001", DB_VALUE_TAKEN, "  1.0"},
        {"1" + zeros + "0e-1000000", DB_VALUE_TAKEN, " 10.0"},
        {"25" + zeros + "e-1000001", DB_VALUE_TAKEN, "  2.5"},
        {"1e1000000", DB_VALUE_TOO_WIDE, ""},
        {"1e-1000000", DB_VALUE_TAKEN, "  0.0"},
        {"1e99999999999999999999", DB_VALUE_TOO_WIDE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 12) + "..." + c.text.substr(c.text.size() - 12) : c.text);
        char out[8] = {};
        EXPECT_EQ(DBNUMTEXT(c.text.c_str(), 5, 1, out), c.outcome);
        if (c.outcome == DB_VALUE_TAKEN) {
            EXPECT_STREQ(out, c.stored);
        }
    }
}

}  // namespace
}  // namespace tabulo::test
