// Locale-independent number conversions.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tabulo
