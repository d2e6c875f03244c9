// Number conversions of the host layer. They never consult the process
// locale: text is read with the C rules and doubles are written with
// std::to_chars.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "host/host.h"

namespace tabulo::host {

namespace {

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
