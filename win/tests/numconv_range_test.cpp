// Text to double on Windows, where the C library has no strtod_l and the
// host reads numbers with std::from_chars: values beyond the double's range
// come out as strtod gives them (infinity above, zero below), and values
// near the ends of the range are read, not taken for out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host.h"

namespace tabulo {
namespace {

TEST(NumberConversionRange, BeyondTheRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1e999", inf},          {"-1e999", -inf},      {"  +2e400x", inf},  {"0.001e312", inf},
        {"123456789e301", inf},  {"1e-400", 0.0},       {"-1e-400", -0.0},   {"0.000001e-320", 0.0},
        {"123456e-335", 0.0},    {"1e+99999999999", inf}, {"1e-99999999999", 0.0},
    };
    for (const auto& c : cases) {
        double v = host::to_double(c.text);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    }
}

TEST(NumberConversionRange, NearTheEndsOfTheRange) {
    EXPECT_EQ(host::to_double("1.7976931348623157e308"), std::numeric_limits<double>::max());
    EXPECT_EQ(host::to_double("2.2250738585072014e-308"), std::numeric_limits<double>::min());
    EXPECT_EQ(host::to_double("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(host::to_double("1e-310"), 1e-310);
    EXPECT_EQ(host::to_double("0.01e310"), 1e308);
}

}  // namespace
}  // namespace tabulo
