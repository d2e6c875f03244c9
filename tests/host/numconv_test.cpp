// Locale-independent number conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "host/host.h"

namespace tabulo {
namespace {

TEST(NumberConversion, TextToLong) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"  42", 42},   {"-17xyz", -17}, {"+8", 8},       {"abc", 0}, {"", 0},
                 {"   ", 0},     {"12 34", 12},   {"\t 7", 7},     {"- 5", 0}, {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}, {"0000000123", 123}};
    for (const auto& c : cases) EXPECT_EQ(host::to_long(c.text), c.value) << c.text;
}

TEST(NumberConversion, TextToDouble) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"  12.50", 12.5}, {"-1.5e2x", -150.0}, {"3.", 3.0},   {".25", 0.25}, {"1e", 1.0},
                 {"1e+", 1.0},     {"abc", 0.0},        {"", 0.0},     {"  .", 0.0},  {"+7", 7.0},
                 {"1,5", 1.0},     {"0x10", 0.0},       {"inf", 0.0},  {"2E-3", 0.002}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(host::to_double(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(host::to_double("1e999")));
}

TEST(NumberConversion, TenDigitMantissa) {
    const struct {
        double value;
        const char* digits;
        int exponent;
        bool negative;
    } cases[] = {
        {12.5, "1250000000", 2, false},   {-0.05, "5000000000", -1, true}, {2.675, "2675000000", 1, false},
        {123456789012.0, "1234567890", 12, false}, {9999999999.7, "1000000000", 11, false},
        {0.0, "0000000000", 1, false},   {1.0 / 3, "3333333333", 0, false},
    };
    for (const auto& c : cases) {
        char d[11];
        int e;
        bool neg;
        host::to_digits10(c.value, d, &e, &neg);
        EXPECT_STREQ(d, c.digits) << c.value;
        EXPECT_EQ(e, c.exponent) << c.value;
        EXPECT_EQ(neg, c.negative) << c.value;
    }
}

// The 10-digit mantissa agrees with the C library's correctly rounded "%.9e"
// for decimal texts of 1 to 17 digits and for arbitrary bit patterns.
TEST(NumberConversion, TenDigitMantissaAgreesWithPrintf) {
    std::mt19937_64 rng(20261220);
    auto reference = [](double v, char digits[11], int* exponent) {
        char text[64];
        std::snprintf(text, sizeof text, "%.9e", v);
        int n = 0;
        const char* p = text;
        for (; *p && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
        digits[n] = '\0';
        *exponent = std::atoi(p + 1) + 1;
    };
    for (int i = 0; i < 200000; ++i) {
        double v;
        if (i % 2) {
            uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v) || v == 0.0) continue;
        } else {
            std::string text = std::to_string(rng() % 100000000000000000ull);
            text.resize(1 + rng() % text.size());
            text += "e" + std::to_string(static_cast<int>(rng() % 41) - 20);
            v = std::strtod(text.c_str(), nullptr);
            if (v == 0.0) continue;
        }
        char got[11], want[11];
        int e_got, e_want;
        bool neg;
        host::to_digits10(v, got, &e_got, &neg);
        reference(std::fabs(v), want, &e_want);
        ASSERT_STREQ(got, want) << v;
        ASSERT_EQ(e_got, e_want) << v;
        ASSERT_EQ(neg, std::signbit(v));
    }
}

// The 10-digit mantissa as std::to_chars gives it ("%.9e" correctly rounded,
// exact ties to even), the conversion the fast path must agree with.
// Zero, infinities and NaN give zeros and exponent 1, as the header says.
void chars_digits10(double v, char digits[11], int* exponent) {
    std::strcpy(digits, "0000000000");
    *exponent = 1;
    if (!std::isfinite(v) || v == 0.0) return;
    char text[40];
    auto r = std::to_chars(text, text + sizeof text - 1, std::fabs(v), std::chars_format::scientific, 9);
    *r.ptr = '\0';
    digits[0] = text[0];
    std::memcpy(digits + 1, text + 2, 9);
    *exponent = std::atoi(text + 12) + 1;  // after "d.ddddddddde"
}

::testing::AssertionResult same_digits10(double v) {
    char got[11], want[11];
    int e_got, e_want;
    bool neg;
    host::to_digits10(v, got, &e_got, &neg);
    chars_digits10(v, want, &e_want);
    if (std::strcmp(got, want) == 0 && e_got == e_want && neg == std::signbit(v))
        return ::testing::AssertionSuccess();
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return ::testing::AssertionFailure() << text << ": " << got << " e" << e_got << ", expected " << want << " e" << e_want;
}

// Where rounding to 10 digits is hardest: exact ties (ten digits and a half,
// scaled by powers of ten where that stays exact) and their neighbours,
// powers of ten and the 10-digit carry (9999999999.5) with their
// neighbours, both ends of the fast path's range and of the double's,
// amounts in cents, and random bit patterns.
TEST(NumberConversion, TenDigitMantissaAtTiesAndEnds) {
    std::mt19937_64 rng(20261221);
    auto around = [](double v, int steps) {
        double lo = v, hi = v;
        for (int i = 0; i < steps; ++i) {
            ASSERT_TRUE(same_digits10(lo));
            ASSERT_TRUE(same_digits10(hi));
            lo = std::nextafter(lo, 0.0);
            hi = std::nextafter(hi, INFINITY);
        }
    };
    for (int i = 0; i < 100000; ++i) {
        double tie = static_cast<double>(1000000000ull + rng() % 9000000000ull) + 0.5;
        int k = static_cast<int>(rng() % 23);
        around(rng() % 2 ? tie * std::pow(10.0, k - 13) : tie * std::ldexp(1.0, -static_cast<int>(rng() % 30)), 2);
    }
    for (int e = -330; e <= 310 && !HasFatalFailure(); ++e) {
        around(std::pow(10.0, e), 20);
        around(9999999999.5 * std::pow(10.0, e), 20);
    }
    for (double v : {1e-13, 1e31, 9.9999999995e30, 1.0000000005e-13, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, 5e-324})
        around(v, 50);
    for (int i = 0; i < 300000; ++i) {
        ASSERT_TRUE(same_digits10(static_cast<double>(static_cast<int64_t>(rng() % 10000000000000ull) - 5000000000000) / 100));
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        ASSERT_TRUE(same_digits10(v)) << bits;
    }
}

// Texts read as the C library reads them (correctly rounded), bit for bit:
// the fast path's limits (mantissas near 2^53, powers of ten near 10^22)
// on both sides, signs, leading and trailing zeros, points and exponents.
TEST(NumberConversion, TextToDoubleAgreesWithStrtod) {
    std::mt19937_64 rng(20261222);
    auto same = [](const std::string& text) {
        double got = host::to_double(text.c_str()), want = std::strtod(text.c_str(), nullptr);
        return std::memcmp(&got, &want, sizeof got) == 0 ? ::testing::AssertionSuccess()
                                                        : ::testing::AssertionFailure() << "'" << text << "'";
    };
    for (const char* t : {"9007199254740991", "9007199254740992", "9007199254740993", "900719925474099.3",
                          "1e22", "1e23", "9e22", "1e-22", "1e-23", "123456789012345e-22", "-0", "-0.0e5",
                          "0.0000000000000000000000000001", "00000012.3400000", "4.9e-324", "1.7976931348623157e308"})
        EXPECT_TRUE(same(t));
    for (int i = 0; i < 500000; ++i) {
        std::string text = rng() % 4 == 0 ? "-" : "";
        int digits = 1 + static_cast<int>(rng() % 19);
        int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 3 == 0) text.append("e").append(std::to_string(static_cast<int>(rng() % 61) - 30));
        ASSERT_TRUE(same(text));
    }
}

}  // namespace
}  // namespace tabulo
