// numconv_check [N]: host::to_digits10 against std::to_chars ("%.9e",
// correctly rounded, exact ties to even) and host::to_double against the C
// library's strtod, over N values of each of four families: random bit
// patterns, amounts in cents, exact ties of ten digits and a half with their
// neighbours, and decimal texts of 1 to 19 digits; then every power of ten
// of the double's range and the 10-digit carry 9999999999.5 * 10^e with 50
// neighbours each. Prints the counts and the first differences; exit status
// 1 when there is any. Not a test: it runs for a minute or so.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host/host.h"

namespace {

long values = 0, differences = 0;

void report(const char* what, const std::string& input, const std::string& got, const std::string& want) {
    if (differences++ < 20)
        std::printf("%s %s: %s, expected %s\n", what, input.c_str(), got.c_str(), want.c_str());
}

std::string text_of(double v) {
    char t[40];
    std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}

void digits(double v) {
    ++values;
    char want[11] = "0000000000";
    int e_want = 1;
    if (std::isfinite(v) && v != 0.0) {
        char text[40];
        auto r = std::to_chars(text, text + sizeof text - 1, std::fabs(v), std::chars_format::scientific, 9);
        *r.ptr = '\0';
        want[0] = text[0];
        std::memcpy(want + 1, text + 2, 9);
        e_want = std::atoi(text + 12) + 1;
    }
    char got[11];
    int e_got;
    bool negative;
    tabulo::host::to_digits10(v, got, &e_got, &negative);
    if (std::strcmp(got, want) != 0 || e_got != e_want || negative != std::signbit(v))
        report("digits", text_of(v), std::string(got) + " e" + std::to_string(e_got),
               std::string(want) + " e" + std::to_string(e_want));
}

void text(const std::string& t) {
    ++values;
    double got = tabulo::host::to_double(t.c_str()), want = std::strtod(t.c_str(), nullptr);
    if (std::memcmp(&got, &want, sizeof got) != 0) report("text", t, text_of(got), text_of(want));
}

void around(double v, int steps) {
    double lo = v, hi = v;
    for (int i = 0; i < steps; ++i, lo = std::nextafter(lo, 0.0), hi = std::nextafter(hi, INFINITY)) {
        digits(lo);
        digits(hi);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 100000000;
    std::mt19937_64 rng(0x6e756d636f6e76ULL);
    for (long i = 0; i < n; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        digits(v);
        digits(static_cast<double>(static_cast<int64_t>(rng() % 20000000000000ull) - 10000000000000) / 100);
        double tie = static_cast<double>(1000000000ull + rng() % 9000000000ull) + 0.5;
        int k = static_cast<int>(rng() % 23) - 13;
        double scaled = k >= 0 ? tie * std::pow(10.0, k) : tie / std::pow(10.0, -k);
        if (i % 4 == 0) around(scaled, 1);
        else digits(scaled);
        std::string t = rng() % 4 == 0 ? "-" : "";
        int count = 1 + static_cast<int>(rng() % 19);
        int point = static_cast<int>(rng() % (count + 2)) - 1;
        for (int d = 0; d < count; ++d) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 3 == 0) t.append("e").append(std::to_string(static_cast<int>(rng() % 61) - 30));
        text(t);
    }
    for (int e = -330; e <= 310; ++e) {
        around(std::pow(10.0, e), 50);
        around(9999999999.5 * std::pow(10.0, e), 50);
    }
    for (double v : {1e-13, 1e31, 9.9999999995e30, DBL_MIN, DBL_MAX, DBL_TRUE_MIN}) around(v, 50);
    std::printf("%ld values, %ld differences\n", values, differences);
    return differences == 0 ? 0 : 1;
}
