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

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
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
    char work[512];
    if (n >= sizeof work) n = sizeof work - 1;  // digits past 500 do not change a double
    std::memcpy(work, body, n);
    work[n] = '\0';
    double v = strtod_l(work, nullptr, c_locale());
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
    // text is "d.ddddddddde+XX"
    digits[0] = text[0];
    std::memcpy(digits + 1, text + 2, 9);
    *r.ptr = '\0';
    *exponent = static_cast<int>(std::strtol(text + 12, nullptr, 10)) + 1;
}

}  // namespace tabulo::host
