// Number text, numeric keys and the string utilities.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/text.h"

namespace tabulo {
namespace {

// One conversion: value printed with ints positions before the point and fracs after it, where a
// minus sign uses up one of the ints positions.
struct NumCase {
    double value;
    int16_t ints, fracs;
    const char* text;
    const char* blanked;  // after _numzero
};

// The table pins how digits are lost: 12345 in three positions keeps the low ones, "345", and
// -123.5 keeps two behind its sign, "-23.5". Decimals past fracs are cut, so 2.675 gives "02.67".
const NumCase kNumCases[] = {
    {12.5, 3, 2, "012.50", " 12.50"},
    {-12.5, 3, 2, "-12.50", "-12.50"},
    {-1.5, 3, 2, "-01.50", "-01.50"},
    {-123.5, 3, 1, "-23.5", "-23.5"},
    {12345, 3, 0, "345", "345"},
    {2.675, 2, 2, "02.67", " 2.67"},
    {0.05, 3, 2, "000.05", "  0.05"},
    {5, 10, 0, "0000000005", "         5"},
    {3, 2, 0, "03", " 3"},
    {0, 3, 2, "000.00", "  0.00"},
    {0, 5, 0, "00000", "    0"},
    {0.5, 1, 2, "0.50", "0.50"},
    {0.5, 3, 2, "000.50", "  0.50"},
    {123456789012.0, 12, 0, "123456789000", "123456789000"},
    {123456789062.0, 12, 0, "123456789100", "123456789100"},  // rounded at the tenth digit
    {1.23456789, 2, 6, "01.234567", " 1.234567"},              // fraction cut, not rounded
    {-7, 1, 0, "-", "-"},                                      // the sign takes the only position
    {1e-12, 2, 3, "00.000", " 0.000"},
};

TEST(NumberText, FixedWidthAndBlanking) {
    for (const auto& c : kNumCases) {
        char buf[80];
        // The fill leaves no stray zero byte behind the text, so a missing terminator would show
        // in the comparison.
        std::memset(buf, 'x', sizeof buf);
        _num2str(c.value, c.ints, c.fracs, buf);
        EXPECT_STREQ(buf, c.text) << c.value << " " << c.ints << "," << c.fracs;
        // _numzero blanks buf in place, so the unblanked text has to be compared first.
        EXPECT_STREQ(_numzero(buf), c.blanked) << c.text;
    }
}

// num_fits says whether _num2str's text (here with two decimals) keeps the
// value: its point where the positions put it, and read back, the value
// rounded to 10 digits with only its further decimals cut.
bool text_keeps_value(double value, int16_t ints) {
    char text[80];
    _num2str(value, ints, 2, text);
    // The 9 digits after the point make 10 significant ones. to_chars writes no terminator, hence
    // the byte kept free for it.
    char rounded[40];
    *std::to_chars(rounded, rounded + sizeof rounded - 1, value, std::chars_format::scientific, 9).ptr = '\0';
    double back = std::strtod(text, nullptr);
    // Cutting to two decimals loses less than 0.01. 12345 in three positions has its point in the
    // right place but reads back as 345, so the second test rejects it.
    return text[ints] == '.' && std::fabs(back - std::strtod(rounded, nullptr)) < 0.01;
}

TEST(NumberText, FitsWhenTheTextKeepsTheValue) {
    std::vector<double> values;
    // A fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20260314);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // The exponents run from -4 to 9, which keeps magnitudes below 1e10 and lets the widths 0 to
    // 14 fall on both sides of what fits.
    for (int n = 0; n < 4000; ++n) values.push_back(mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 14) - 4));
    // Values next to a power of ten, some of which 10 digits round up into it.
    for (int k = 0; k <= 12; ++k)
        for (double below : {1e-11, 1e-9, 0.0})
            for (double sign : {1.0, -1.0}) values.push_back(sign * std::pow(10.0, k) * (1.0 - below));
    // These lie within 0.01 of a two-decimal text, the halves exactly and the tiny ones as zero.
    for (double v : {0.0, -0.0, 0.5, -0.5, 1e-300, -1e-300}) values.push_back(v);
    for (double v : values)
        for (int16_t ints = 0; ints <= 14; ++ints)
            EXPECT_EQ(num_fits(v, ints), text_keeps_value(v, ints)) << v << " in " << ints;
}

TEST(NumberText, NothingButFiniteNumbersFits) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf}) EXPECT_FALSE(num_fits(v, 78)) << v;
    EXPECT_FALSE(num_fits(1e300, 78));
    // 1e77 is a one and 77 zeros, which fills the 78 positions exactly; 1e300 would need 301.
    EXPECT_TRUE(num_fits(1e77, 78));
    EXPECT_TRUE(num_fits(0.0, 0));
}

TEST(NumberText, NumzeroEdgeTexts) {
    char empty[1] = "";
    EXPECT_STREQ(_numzero(empty), "");
    // The zero directly before the point stays, as does a final zero: a leading zero is blanked
    // when another digit follows it.
    char point[] = "0.";
    EXPECT_STREQ(_numzero(point), "0.");
    char blanks[] = "  0";
    EXPECT_STREQ(_numzero(blanks), "  0");
}

// Returns the eight key bytes with an explicit length, since a key may hold zero bytes that would
// end a C string early.
std::string key_of(const char* text, int16_t width) {
    char key[9] = {};
    // Without this fill an untouched key would already equal the zero bytes expected for text that
    // holds no number.
    std::memset(key, 0x55, 8);
    _make_num_key(text, width, key);
    return std::string(key, 8);
}

// Padding and trailing zeros must not reach the key: 12.5 written in widths 4, 7 and 8 gives one
// and the same byte pattern.
TEST(NumericKey, SameValueSameBytes) {
    EXPECT_EQ(key_of("12.5", 4), key_of("  12.50", 7));
    EXPECT_EQ(key_of("12.5", 4), key_of("0012.500", 8));
    EXPECT_EQ(key_of("ABCD", 4), std::string(8, '\0'));
    EXPECT_EQ(key_of("     ", 5), std::string(8, '\0'));
    // The width bounds the text read: digits after it do not count.
    EXPECT_EQ(key_of("129", 2), key_of("12", 2));
}

TEST(NumericKey, LittleEndianDoubleBytes) {
    std::string k = key_of("-1", 2);
    // -1.0 is 0xBFF0000000000000: the sign and exponent land in the last bytes.
    const unsigned char expect[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0xBF};
    EXPECT_EQ(0, std::memcmp(k.data(), expect, 8));
    // The temporary string lives until the end of the whole expression, so the pointer from data()
    // is still valid while load_f64 reads it.
    EXPECT_DOUBLE_EQ(load_f64(key_of("1.5e2", 5).data()), 150.0);
}

TEST(NumericKey, WritesOnlyEightBytes) {
    char key[12];
    std::memset(key, '#', sizeof key);
    _make_num_key("42", 2, key);
    // The four bytes behind the key act as a guard and must keep their '#'.
    for (int i = 8; i < 12; ++i) EXPECT_EQ(key[i], '#');
}

// A split at chr: left stays in the first buffer, right goes to the second, and last picks
// _strrsep, which splits at the final separator instead of the first.
struct SplitCase {
    const char* text;
    char chr;
    bool last;
    const char* left;
    const char* right;
};

TEST(Strings, Splitting) {
    const SplitCase cases[] = {
        {"10.2", '.', false, "10", "2"},
        {"10", '.', false, "10", ""},
        {"A.B.C", '.', false, "A", "B.C"},
        {"A.B.C", '.', true, "A.B", "C"},
        {"ABC", '.', true, "ABC", ""},
        {".X", '.', false, "", "X"},
        {"X.", '.', true, "X", ""},
    };
    for (const auto& c : cases) {
        // The "junk" shows that the second buffer is emptied even when the text has no separator.
        char buf1[32], buf2[32] = "junk";
        std::strcpy(buf1, c.text);
        char* r = c.last ? _strrsep(buf1, buf2, c.chr) : _strsep(buf1, buf2, c.chr);
        EXPECT_EQ(r, buf1);
        EXPECT_STREQ(buf1, c.left) << c.text;
        EXPECT_STREQ(buf2, c.right) << c.text;
    }
}

TEST(Strings, CutAndFind) {
    char a[] = "NAME+CITY";
    EXPECT_STREQ(_strcut(a, '+'), "NAME");
    char b[] = "NAME";
    EXPECT_STREQ(_strcut(b, '+'), "NAME");
    EXPECT_EQ(_strfind("ABC", 'C'), 2);
    EXPECT_EQ(_strfind("ABC", 'D'), -1);
    // The terminator does not count as a character of the text, unlike with strchr.
    EXPECT_EQ(_strfind("ABC", '\0'), -1);
    EXPECT_EQ(_strfind("", 'A'), -1);
}

// The text is padded with blanks or cut in place to exactly len characters, so the buffer needs
// room for len + 1.
TEST(Strings, LenSet) {
    const struct {
        const char* text;
        int16_t len;
        const char* result;
    } cases[] = {{"AB", 4, "AB  "}, {"ABCDEF", 4, "ABCD"}, {"ABCD", 4, "ABCD"}, {"ABC", 0, ""}, {"", 3, "   "}};
    for (const auto& c : cases) {
        char buf[16];
        std::strcpy(buf, c.text);
        EXPECT_STREQ(_lenset(buf, c.len), c.result) << c.text;
    }
}

TEST(Strings, Omit) {
    char date[] = "1993/05/17";
    EXPECT_STREQ(_stromit(date, '/'), "19930517");
    char minus[] = "-12-";
    EXPECT_STREQ(_stromit(minus, '-'), "12");
    char none[] = "ABC";
    EXPECT_STREQ(_stromit(none, 'x'), "ABC");
}

}  // namespace
}  // namespace tabulo

#include "host/fault_host.h"

namespace tabulo {
namespace {

TEST(Strings, OmitWithoutScratchMemoryLeavesTextAlone) {
    host::FaultHost::Scope scope;
    // The first allocation through the host fails; _stromit must then return null before it has
    // changed a character.
    host::FaultHost::plan({host::bit(host::Call::alloc), 1});
    char text[] = "1993/05/17";
    EXPECT_EQ(_stromit(text, '/'), nullptr);
    EXPECT_STREQ(text, "1993/05/17");
}

}  // namespace
}  // namespace tabulo
