// Number conversions of the host layer. They never consult the process
// locale: text is read with the C rules and doubles are written with
// std::to_chars. The usual cases take exact fast paths first: decimal texts
// of up to 15 or so digits are one division or multiplication of two exact
// doubles, and 10-digit mantissas of doubles between 1e-13 and 1e31 are
// one scaling by an exact power of ten, rounded with the error an fma gives.
// Both need doubles evaluated as doubles (FLT_EVAL_METHOD 0); elsewhere
// (x87) only the general conversions run.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "host/host.h"

namespace tabulo::host {

namespace {

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kExactDoubles = true;
#else
constexpr bool kExactDoubles = false;
#endif

constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* s) {
    while (is_blank(*s)) ++s;
    return s;
}

// Length of the longest prefix of s (past the sign) that reads as a decimal
// number: digits, point, fraction, exponent; 0 when there is no digit.
size_t number_span(const char* s) {
    size_t i = 0, digits = 0;
    while (is_digit(s[i])) ++i, ++digits;
    if (s[i] == '.') {
        ++i;
        while (is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (s[i] == 'e' || s[i] == 'E') {
        size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-') ++j;
        if (is_digit(s[j])) {
            while (is_digit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

#ifdef _WIN32
// MinGW's C library has no strtod_l; std::from_chars reads the same C-locale
// text, correctly rounded. It reports a value beyond the double's range
// instead of giving one, so the range is settled here as strtod settles it:
// infinity above, zero below.
bool is_large(const char* s) {
    int64_t position = -1;  // decimal position of the first significant digit
    bool seen = false;
    size_t i = 0;
    for (; is_digit(s[i]); ++i) {
        if (s[i] != '0') seen = true;
        if (seen) ++position;
    }
    if (!seen && s[i] == '.') {
        for (int64_t place = -1; is_digit(s[++i]); --place) {
            if (s[i] != '0') {
                position = place;
                break;
            }
        }
    }
    while (is_digit(s[i]) || s[i] == '.') ++i;
    if (s[i] == 'e' || s[i] == 'E') {
        bool minus = s[i + 1] == '-';
        int64_t e = 0;
        for (const char* p = s + i + 1 + (s[i + 1] == '+' || minus); is_digit(*p); ++p)
            if (e < 100000) e = e * 10 + (*p - '0');
        position += minus ? -e : e;
    }
    return position > 0;
}

double c_strtod(const char* s, size_t n) {
    double v = 0.0;
    if (std::from_chars(s, s + n, v).ec == std::errc::result_out_of_range)
        v = is_large(s) ? HUGE_VAL : 0.0;
    return v;
}
#else
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}
#endif

// The text of number_span's n characters as digits m times 10^p, when m is
// below 2^53 and |p| <= 22: then m and 10^|p| are exact doubles and one
// correctly rounded operation gives the correctly rounded value.
bool fast_text(const char* s, size_t n, double* value) {
    uint64_t m = 0;
    int p = 0;
    size_t i = 0;
    auto take = [&](char c) {
        if (m > ((uint64_t{1} << 53) - 10) / 10) return false;  // m * 10 + 9 stays below 2^53
        m = m * 10 + static_cast<uint64_t>(c - '0');
        return true;
    };
    for (; i < n && is_digit(s[i]); ++i)
        if (!take(s[i])) return false;
    if (i < n && s[i] == '.') {
        for (++i; i < n && is_digit(s[i]); ++i, --p)
            if (!take(s[i])) return false;
    }
    if (i < n) {  // an exponent: e, sign, digits
        bool minus = s[++i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        int e = 0;
        for (; i < n; ++i)
            if (e < 1000) e = e * 10 + (s[i] - '0');
        p += minus ? -e : e;
    }
    if (p < -22 || p > 22) return m == 0 ? (*value = 0.0, true) : false;
    double d = static_cast<double>(m);
    *value = p < 0 ? d / kPow10[-p] : d * kPow10[p];
    return true;
}

// a * 10^k (|k| <= 22) rounded to the nearest integer, ties to even,
// exactly: the scaling's rounding error comes from an fma.
uint64_t scaled(double a, int k) {
    double p, err;
    if (k >= 0) {
        p = a * kPow10[k];
        err = std::fma(a, kPow10[k], -p);
    } else {
        p = a / kPow10[-k];
        err = std::fma(-p, kPow10[-k], a);  // the sign of the quotient's error
    }
    uint64_t f = static_cast<uint64_t>(p);  // 0 <= p < 2^35: truncation is the floor
    double d = p - static_cast<double>(f);   // exact
    bool up = d > 0.5 || (d == 0.5 && (err > 0 || (err == 0 && (f & 1))));
    return f + (up ? 1 : 0);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 10-digit mantissa of a (1e-13 <= a < 1e31) and its exponent: false
// outside that range, where no exact power of ten scales it.
bool fast_digits10(double a, char digits[11], int* exponent) {
    if (!(a >= 1e-13 && a < 1e31)) return false;
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    int binary = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // 2^binary <= a
    int e = (binary * 78913) >> 18;  // floor(binary * log10 2): 10^e <= a, or e one too small
    for (int tries = 0; tries < 3; ++tries) {
        if (9 - e < -22 || 9 - e > 22) return false;
        uint64_t n = scaled(a, 9 - e);
        if (n >= 10000000000ull) {
            ++e;
        } else if (n < 1000000000ull) {
            --e;
        } else {
            uint32_t hi = static_cast<uint32_t>(n / 100000), lo = static_cast<uint32_t>(n % 100000);
            for (int i = 3; i >= 1; i -= 2, hi /= 100, lo /= 100) {
                std::memcpy(digits + i, kPairs + 2 * (hi % 100), 2);
                std::memcpy(digits + 5 + i, kPairs + 2 * (lo % 100), 2);
            }
            digits[0] = static_cast<char>('0' + hi);
            digits[5] = static_cast<char>('0' + lo);
            *exponent = e + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t to_long(const char* s) {
    s = skip_blanks(s);
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    int64_t v = 0;
    for (; is_digit(*s); ++s) {
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

double to_double(const char* s) {
    s = skip_blanks(s);
    bool negative = false;
    const char* body = s;
    if (*body == '+' || *body == '-') negative = (*body++ == '-');
    size_t n = number_span(body);
    if (n == 0) return 0.0;
    double fast = 0.0;
    if (kExactDoubles && fast_text(body, n, &fast)) return negative ? -fast : fast;
    char work[512];
    if (n >= sizeof work) n = sizeof work - 1;  // digits past 500 do not change a double
    std::memcpy(work, body, n);
    work[n] = '\0';
#ifdef _WIN32
    double v = c_strtod(work, n);
#else
    double v = strtod_l(work, nullptr, c_locale());
#endif
    return negative ? -v : v;
}

void to_digits10(double value, char digits[11], int* exponent, bool* negative) {
    *negative = std::signbit(value);
    std::memset(digits, '0', 10);
    digits[10] = '\0';
    *exponent = 1;
    if (!std::isfinite(value) || value == 0.0) return;
    if (kExactDoubles && fast_digits10(std::fabs(value), digits, exponent)) return;
    char text[40];
    auto r = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 9);
    // text is "d.ddddddddde+XX" (or e-XX, and three exponent digits)
    digits[0] = text[0];
    std::memcpy(digits + 1, text + 2, 9);
    int e = 0;
    for (const char* p = text + 13; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    *exponent = (text[12] == '-' ? -e : e) + 1;
}

}  // namespace tabulo::host
