// Fields by name in a record buffer: every conversion as a table of cases,
// the refusals and their modules, memo fields through the memo file, type
// letters of other programs, and descriptors that reach past the record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/dbf_memo.h"
#include "support/tempdir.h"
#include "table_files.h"

namespace tabulo {
namespace {

using test::write_file;

// NAME C5 | AMT N6.2 | SMALL N3 | ZERO N5 | DAY D | OK L | NOTE M | WIDE C254 | BIG N20.18
class DbfFieldTest : public test::TempDirTest {
protected:
    void SetUp() override {
        test::FieldList list{"NAME", "C5",  "AMT", "N6.2", "SMALL", "N3",  "ZERO", "N5",    "DAY",
                             "D",    "OK",  "L",   "NOTE", "M",     "WIDE", "C254", "BIG", "N20.18"};
        dbf = _dbf_creat(path("data").c_str(), list.get());
        ASSERT_NE(dbf, nullptr);
        rec.assign(static_cast<size_t>(dbf->h.record_length), ' ');
    }
    void TearDown() override {
        if (dbf) {
            EXPECT_EQ(_dbf_finish(dbf), 0);
        }
    }
    // The field's stored bytes.
    std::string stored(const char* field) {
        int16_t offset = 0;
        int16_t i = _dbf_fieldno(dbf, field, &offset);
        EXPECT_GE(i, 0) << field;
        if (i < 0) return "";
        return std::string(rec.data() + offset, dbf->sd[i].field_length);
    }
    DBF* dbf = nullptr;
    std::vector<char> rec;
};

TEST_F(DbfFieldTest, FindingFields) {
    struct Case {
        const char* name;
        int16_t index;
        int16_t offset;
    } cases[] = {{"NAME", 0, 1}, {"AMT", 1, 6}, {"SMALL", 2, 12}, {"BIG", 8, 1 + 5 + 6 + 3 + 5 + 8 + 1 + 10 + 254},
                 {"name", -14, 0}, {"NAME ", -14, 0}, {"NAM", -14, 0}, {"", -14, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t offset = -1;
        EXPECT_EQ(_dbf_fieldno(dbf, c.name, &offset), c.index);
        if (c.index >= 0) {
            EXPECT_EQ(offset, c.offset);
        } else {
            EXPECT_STREQ(__err_func, "FIELDNO");
            EXPECT_EQ(offset, -1);
        }
    }
    EXPECT_EQ(_dbf_fieldno(dbf, nullptr, nullptr), -14);
    EXPECT_EQ(_dbf_fieldno(nullptr, "NAME", nullptr), -25);
}

// Text in, stored bytes out; a refused text leaves the record as it was.
TEST_F(DbfFieldTest, SettingFromText) {
    const std::string t254(254, 'w'), t255(255, 'w');
    struct Case {
        const char* field;
        std::string text;
        int16_t code;
        const char* bytes;  // stored after the call (the blanks it had when refused)
    } cases[] = {
        {"NAME", "ABCDEFG", 0, "ABCDE"},
        {"NAME", "AB", 0, "AB   "},
        {"NAME", "", 0, "     "},
        {"NAME", t254, 0, "wwwww"},
        {"WIDE", t255, -27, nullptr},
        {"AMT", "3.14159", 0, "  3.14"},
        {"AMT", "-3.5", 0, "-03.50"},
        {"AMT", "0.5", 0, "  0.50"},
        {"AMT", "letters", 0, "  0.00"},
        {"AMT", "  12.345xyz", 0, " 12.34"},  // the fraction is cut, not rounded
        {"AMT", "123456789012345678901", -27, nullptr},
        {"SMALL", "1234", -27, nullptr},  // a fourth integer digit has no place
        {"SMALL", "7", 0, "  7"},
        {"ZERO", "0", 0, "    0"},
        {"BIG", "0.125", 0, "0.125000000000000000"},
        {"DAY", "20260314", 0, "20260314"},
        {"DAY", "2026-03-14", 0, "20260314"},
        {"DAY", "2026x03y14", 0, "20260314"},
        {"DAY", "abcdefgh", 0, "abcdefgh"},
        {"DAY", "2026031", -27, nullptr},
        {"DAY", "", -27, nullptr},
        {"DAY", "2026-03-141", -27, nullptr},
        {"OK", "T", 0, "T"},
        {"OK", "true", 0, "T"},
        {"OK", "t", 0, "T"},
        {"OK", "Y", 0, "F"},
        {"OK", "yes", 0, "F"},
        {"OK", "", 0, "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
        std::fill(rec.begin(), rec.end(), ' ');
        __err_func[0] = '\0';
        EXPECT_EQ(_dbf_set_data(dbf, rec.data(), c.field, c.text.c_str()), c.code);
        if (c.code) {
            EXPECT_STREQ(__err_func, "FSETDATA");
            EXPECT_EQ(std::string(rec.begin(), rec.end()), std::string(rec.size(), ' '));
        } else {
            EXPECT_EQ(stored(c.field), c.bytes);
        }
    }
}

TEST_F(DbfFieldTest, SettingFromNumbers) {
    struct Case {
        const char* field;
        double num;
        const char* bytes;
    } cases[] = {
        {"AMT", 3.14159, "  3.14"}, {"AMT", -3.5, "-03.50"}, {"AMT", 0.5, "  0.50"},
        {"SMALL", 999, "999"},      {"ZERO", 0, "    0"},    {"AMT", 999.99, "999.99"},
        {"BIG", -0.5, "-.500000000000000000"},  // the sign takes the one integer place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(_dbf_set_numdata(dbf, rec.data(), c.field, c.num), 0);
        EXPECT_EQ(stored(c.field), c.bytes);
    }
}

// Stored bytes out as the caller's text.
TEST_F(DbfFieldTest, ReadingAsText) {
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "NAME", "AB"), 0);
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "AMT", "1.5"), 0);
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "DAY", "2026/03/14"), 0);
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "OK", "T"), 0);
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {{"NAME", "AB   "}, {"AMT", "  1.50"}, {"DAY", "2026/03/14"}, {"OK", "T"}, {"ZERO", "     "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        char data[300];
        std::memset(data, 'x', sizeof data);
        EXPECT_EQ(_dbf_get_data(dbf, rec.data(), c.field, data), 0);
        EXPECT_STREQ(data, c.text);
    }
    std::fill(rec.begin(), rec.end(), ' ');
    char data[12];
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "DAY", data), 0);
    EXPECT_STREQ(data, "    /  /  ");  // a blank date
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "Day", data), -14);
    EXPECT_STREQ(__err_func, "FIELDNO");
}

TEST_F(DbfFieldTest, TodayAndTypeRefusals) {
    {
        test::FixedDateHost clock(2026, 3, 7);
        EXPECT_EQ(_dbf_set_today(dbf, rec.data(), "DAY"), 0);
    }
    EXPECT_EQ(stored("DAY"), "20260307");
    std::vector<char> before = rec;
    int16_t today = _dbf_set_today(dbf, rec.data(), "NAME");
    std::string today_module = __err_func;
    int16_t num = _dbf_set_numdata(dbf, rec.data(), "NAME", 1.0);
    std::string num_module = __err_func;
    int16_t num_missing = _dbf_set_numdata(dbf, rec.data(), "NOPE", 1.0);
    std::string num_missing_module = __err_func;
    int16_t today_missing = _dbf_set_today(dbf, rec.data(), "NOPE");
    std::string today_missing_module = __err_func;
    EXPECT_EQ(today, -27);
    EXPECT_EQ(today_module, "FSETTODY");
    EXPECT_EQ(num, -29);
    EXPECT_EQ(num_module, "FSETNUM");
    EXPECT_EQ(num_missing, -14);
    EXPECT_EQ(num_missing_module, "FSETNUM");
    EXPECT_EQ(today_missing, -14);
    EXPECT_EQ(today_missing_module, "FIELDNO");
    EXPECT_EQ(rec, before);
}

TEST_F(DbfFieldTest, NullAndReadOnlyTables) {
    char data[300];
    auto module_after = [](int16_t r, int16_t* out) {
        *out = r;
        return std::string(__err_func);
    };
    int16_t r;
    EXPECT_EQ(module_after(_dbf_get_data(nullptr, rec.data(), "NAME", data), &r), "FGETDATA");
    EXPECT_EQ(r, -25);
    EXPECT_EQ(module_after(_dbf_set_data(nullptr, rec.data(), "NAME", "x"), &r), "FSETDATA");
    EXPECT_EQ(r, -25);
    EXPECT_EQ(module_after(_dbf_set_numdata(nullptr, rec.data(), "AMT", 1), &r), "FSETNUM");
    EXPECT_EQ(r, -25);
    EXPECT_EQ(module_after(_dbf_set_today(nullptr, rec.data(), "DAY"), &r), "FSETTODY");
    EXPECT_EQ(r, -25);

    ASSERT_EQ(_dbf_finish(dbf), 0);
    dbf = _dbf_ready(path("data").c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    std::vector<char> before = rec;
    EXPECT_EQ(module_after(_dbf_set_data(dbf, rec.data(), "NAME", "x"), &r), "FSETDATA");
    EXPECT_EQ(r, -26);
    EXPECT_EQ(module_after(_dbf_set_numdata(dbf, rec.data(), "AMT", 1), &r), "FSETNUM");
    EXPECT_EQ(r, -26);
    EXPECT_EQ(module_after(_dbf_set_today(dbf, rec.data(), "DAY"), &r), "FSETTODY");
    EXPECT_EQ(r, -26);
    EXPECT_EQ(rec, before);
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "NAME", data), 0);  // reading is allowed
}

TEST_F(DbfFieldTest, MemoFields) {
    char text[4097];
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "NOTE", text), -3);  // blanks name block 0
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "NOTE", "first text"), 0);
    EXPECT_EQ(stored("NOTE"), "         1");
    std::string second(700, 's');
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "NOTE", second.c_str()), 0);
    EXPECT_EQ(stored("NOTE"), "         2");
    EXPECT_EQ(dbf->dbt->number_of_block, 4);  // both copies stay in the file
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "NOTE", text), 0);
    EXPECT_EQ(std::string(text), second);
    ASSERT_EQ(_dbf_append(dbf, rec.data()), 0);

    ASSERT_EQ(_dbf_finish(dbf), 0);  // and back through a reopened table
    dbf = _dbf_ready(path("data.DBF").c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    std::vector<char> got(rec.size());
    ASSERT_EQ(_dbf_get(dbf, 1, got.data()), 0);
    EXPECT_EQ(_dbf_get_data(dbf, got.data(), "NOTE", text), 0);
    EXPECT_EQ(std::string(text), second);

    // A memo field of a table without its memo file reaches the memo engine
    // with no descriptor; the field keeps what it had.
    DBT* dbt = dbf->dbt;
    dbf->dbt = nullptr;
    std::vector<char> before = got;
    EXPECT_EQ(_dbf_set_data(dbf, got.data(), "NOTE", "lost"), -25);
    EXPECT_EQ(got, before);
    EXPECT_EQ(_dbf_get_data(dbf, got.data(), "NOTE", text), -25);
    dbf->dbt = dbt;
}

// The one reading of a memo field's block number, as the field reads, the
// whole read and the tool's check and repair take it: digits between
// blanks (or NULs); anything else is no block number, read as -29 rather
// than as whatever block its digits begin with.
TEST_F(DbfFieldTest, MemoBlockNumbers) {
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "NOTE", "block one"), 0);
    ASSERT_EQ(_dbf_set_data(dbf, rec.data(), "NOTE", "block two"), 0);
    const struct {
        std::string field;  // the 10 bytes
        int64_t block;      // dbf_memo_block's reading
        int16_t read;       // the field read's result
    } cases[] = {
        {"         1", 1, 0},
        {"1         ", 1, 0},
        {"    2     ", 2, 0},
        {"0000000002", 2, 0},
        {"          ", 0, -3},
        {"0000000000", 0, -3},
        {std::string(10, '\0'), 0, -3},
        {std::string("        2\0", 10), 2, 0},
        {"       1e0", -1, -29},
        {"        +1", -1, -29},
        {"        -1", -1, -29},
        {"      1 2 ", -1, -29},
        {"       0x1", -1, -29},
        {"9999999999", 9999999999, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(dbf_memo_block(c.field.data(), 10), c.block);
        int16_t offset = 0;
        ASSERT_GE(_dbf_fieldno(dbf, "NOTE", &offset), 0);
        std::memcpy(rec.data() + offset, c.field.data(), 10);
        char text[4097] = "untouched";
        EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "NOTE", text), c.read);
        if (c.read == 0) {
            EXPECT_STREQ(text, c.block == 1 ? "block one" : "block two");
        }
        std::vector<char> whole(64);
        int32_t n = _dbf_get_memo(dbf, rec.data(), "NOTE", whole.data(), 64);
        EXPECT_EQ(n < 0 ? n : 0, c.read) << "the whole read takes the same block";
    }
    // Bytes past the tenth of a wider field are not read.
    EXPECT_EQ(dbf_memo_block("         3xyz", 13), 3);
    EXPECT_EQ(dbf_memo_block("  4", 3), 4);
}

// Descriptors as another program may leave them: an unknown type letter
// (left alone), an 11-byte name without its zero, fields whose widths reach
// past record_length (refused with -29 by every field operation).
TEST(DbfForeignFields, LettersNamesAndReach) {
    test::TempDir tmp;
    std::string name = tmp.path("odd");
    // Widths 3 + 4 + 2 + 8 + 1 + 5 = 23; record_length 12 ends inside DAY.
    write_file(name + ".DBF", test::dbf_image(0x03, 0, 225, 12,
                                              {{"ABCDEFGHIJK", 'C', 3},
                                               {"ODD", 'X', 4},
                                               {"N", 'N', 2},
                                               {"DAY", 'D', 8},
                                               {"OK", 'L', 1},
                                               {"AMT", 'N', 5, 1}}));
    DBF* dbf = _dbf_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    std::string rec = " abcWXYZ42   ";  // 12 bytes and a zero
    char data[32] = "untouched";

    int16_t offset = 0;
    EXPECT_EQ(_dbf_fieldno(dbf, "ABCDEFGHIJK", &offset), 0);
    EXPECT_EQ(_dbf_fieldno(dbf, "ABCDEFGHIJ", &offset), -14);
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "ODD", data), 0);
    EXPECT_STREQ(data, "untouched");
    EXPECT_EQ(_dbf_set_data(dbf, rec.data(), "ODD", "QQQQ"), 0);
    EXPECT_EQ(rec, " abcWXYZ42   ");
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "N", data), 0);
    EXPECT_STREQ(data, "42");

    struct Reach {
        const char* what;
        int16_t result;
    };
    std::vector<Reach> reach;
    auto note = [&](const char* what, int16_t r) { reach.push_back({what, r}); };
    note("fieldno", _dbf_fieldno(dbf, "DAY", &offset));
    std::string m1 = __err_func;
    note("get", _dbf_get_data(dbf, rec.data(), "DAY", data));
    std::string m2 = __err_func;
    note("set", _dbf_set_data(dbf, rec.data(), "AMT", "1"));
    std::string m3 = __err_func;
    note("num", _dbf_set_numdata(dbf, rec.data(), "AMT", 1));
    std::string m4 = __err_func;
    note("today", _dbf_set_today(dbf, rec.data(), "DAY"));
    std::string m5 = __err_func;
    for (const Reach& r : reach) EXPECT_EQ(r.result, -29) << r.what;
    EXPECT_EQ(m1, "FIELDNO");
    EXPECT_EQ(m2, "FGETDATA");
    EXPECT_EQ(m3, "FSETDATA");
    EXPECT_EQ(m4, "FSETNUM");
    EXPECT_EQ(m5, "FSETTODY");
    EXPECT_EQ(rec, " abcWXYZ42   ");
    EXPECT_EQ(_dbf_finish(dbf), 0);
}

// Fixed-width types given other widths elsewhere keep to the stored width.
TEST(DbfForeignFields, OddWidthsStayInsideTheField) {
    test::TempDir tmp;
    std::string name = tmp.path("odd");
    write_file(name + ".DBF", test::dbf_image(0x03, 0, 161, 1 + 4 + 0 + 3 + 30, {{"DAY", 'D', 4},
                                                                                 {"OK", 'L', 0},
                                                                                 {"NUM", 'N', 3, 5},
                                                                                 {"WIDE", 'N', 30, -2}}));
    DBF* dbf = _dbf_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(dbf, nullptr);
    std::string rec(38, '.');
    char data[40];
    EXPECT_EQ(_dbf_set_data(dbf, rec.data(), "DAY", "20260307"), 0);
    EXPECT_EQ(_dbf_set_data(dbf, rec.data(), "OK", "T"), 0);
    EXPECT_EQ(_dbf_set_data(dbf, rec.data(), "NUM", "1.5"), -27);  // no integer position
    EXPECT_EQ(_dbf_set_data(dbf, rec.data(), "NUM", "0.5"), 0);
    EXPECT_EQ(_dbf_set_numdata(dbf, rec.data(), "WIDE", 12.0), 0);
    EXPECT_EQ(rec.substr(0, 5), ".2026");
    EXPECT_EQ(rec.substr(5, 3), ".50");
    EXPECT_EQ(rec.substr(8), std::string(28, ' ') + "12");
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "DAY", data), 0);
    EXPECT_STREQ(data, "2026/  /  ");
    EXPECT_EQ(_dbf_get_data(dbf, rec.data(), "OK", data), 0);
    EXPECT_STREQ(data, " ");
    EXPECT_EQ(_dbf_finish(dbf), 0);
}

// Lookups by name in any order, and after the field before a second field
// of the same name, find what a scan from the first field finds: the first
// of a name, with the offset of the widths before it.
TEST(DbfForeignFields, LookupsInAnyOrderFindTheFirstOfAName) {
    test::TempDir tmp;
    std::string name = tmp.path("twice");
    // A 3 | B 4 | A 2 | C 5 | B 1: names met twice, as other programs may write them.
    write_file(name + ".DBF", test::dbf_image(0x03, 0, 193, 16,
                                              {{"A", 'C', 3}, {"B", 'C', 4}, {"A", 'C', 2}, {"C", 'C', 5}, {"B", 'C', 1}}));
    DBF* dbf = _dbf_ready(name.c_str(), DB_READ);
    ASSERT_NE(dbf, nullptr);
    const struct {
        const char* name;
        int16_t index, offset;
    } want[] = {{"A", 0, 1}, {"B", 1, 4}, {"C", 3, 10}, {"D", -14, 0}};
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        const auto& w = want[rng() % 4];
        int16_t offset = -1;
        ASSERT_EQ(_dbf_fieldno(dbf, w.name, &offset), w.index) << w.name << " at lookup " << i;
        if (w.index >= 0) {
            ASSERT_EQ(offset, w.offset) << w.name;
        }
    }
    EXPECT_EQ(_dbf_finish(dbf), 0);
}

}  // namespace
}  // namespace tabulo
