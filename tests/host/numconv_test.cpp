// Locale-independent number conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

}  // namespace
}  // namespace tabulo
