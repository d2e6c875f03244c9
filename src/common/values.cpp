// Values from text: the rules a front end applies to what a user writes
// before it reaches a field. Numbers are rounded on their decimal digits,
// never through a double, so that 1.005 to two places is 1.01 as dBASE
// makes it.
#include "common/values.h"

#include <cstring>
#include <string>

namespace tabulo::values {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// text without the blanks around it.
struct Span {
    const char* p;
    size_t n;
};

Span trimmed(const char* text) {
    while (is_blank(*text)) ++text;
    size_t n = std::strlen(text);
    while (n > 0 && is_blank(text[n - 1])) --n;
    return {text, n};
}

// A number as decimal digits: value = 0.digits * 10^point, digits without
// leading zeros (empty for zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    long point = 0;
};

// Beyond this much past the text's own length an exponent gives every
// field the same answer: the digits' places are within the text's length.
constexpr long kExponentMax = 100000;

bool parse_decimal(Span s, Decimal& d) {
    size_t i = 0;
    if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) d.negative = s.p[i++] == '-';
    size_t given = 0;
    for (; i < s.n && is_digit(s.p[i]); ++i, ++given) d.digits.push_back(s.p[i]);
    d.point = static_cast<long>(d.digits.size());
    if (i < s.n && s.p[i] == '.')
        for (++i; i < s.n && is_digit(s.p[i]); ++i, ++given) d.digits.push_back(s.p[i]);
    if (given == 0) return false;
    if (i < s.n && (s.p[i] == 'e' || s.p[i] == 'E')) {
        ++i;
        bool down = i < s.n && s.p[i] == '-';
        if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) ++i;
        if (i == s.n || !is_digit(s.p[i])) return false;
        const long most = kExponentMax + static_cast<long>(s.n);
        long e = 0;
        for (; i < s.n && is_digit(s.p[i]); ++i) e = e < most ? e * 10 + (s.p[i] - '0') : e;
        d.point += down ? -e : e;
    }
    if (i != s.n) return false;
    size_t zeros = 0;
    while (zeros < d.digits.size() && d.digits[zeros] == '0') ++zeros;
    d.digits.erase(0, zeros);
    d.point -= static_cast<long>(zeros);
    if (d.digits.empty()) d.point = 0;
    return true;
}

// Keeps the digits down to decimals places, the first one dropped deciding
// (5 and above rounds the magnitude up).
void round_to(Decimal& d, int decimals) {
    long keep = d.point + decimals;
    if (keep >= static_cast<long>(d.digits.size())) return;
    bool up = keep >= 0 && d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(keep > 0 ? static_cast<size_t>(keep) : 0);
    for (size_t i = d.digits.size(); up && i-- > 0;) {
        up = d.digits[i] == '9';
        d.digits[i] = up ? '0' : static_cast<char>(d.digits[i] + 1);
    }
    if (up) {  // 9.99 became 10.00, or 0.004 became 0.01: one more leading digit
        d.digits.insert(d.digits.begin(), '1');
        ++d.point;
    }
    size_t zeros = d.digits.find_first_not_of('0');
    if (zeros == std::string::npos) {
        d.digits.clear();
        d.point = 0;
    }
}

// Digit i of d's digits, '0' before and after them.
char digit_at(const Decimal& d, long i) {
    return i >= 0 && i < static_cast<long>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
}

}  // namespace

Outcome number_text(const char* text, int width, int decimals, char* out) {
    Decimal d;
    if (!parse_decimal(trimmed(text), d)) return not_number;
    if (decimals < 0) decimals = 0;
    round_to(d, decimals);
    long whole = d.point > 0 ? d.point : 1;  // "0" before the point of a number below 1
    bool sign = d.negative && !d.digits.empty();
    long length = (sign ? 1 : 0) + whole + (decimals > 0 ? 1 + decimals : 0);
    if (width < 1 || length > width) return too_wide;
    char* p = out;
    for (long pad = width - length; pad > 0; --pad) *p++ = ' ';
    if (sign) *p++ = '-';
    // Digit i of d stands for 10^(point - 1 - i).
    for (long k = 0; k < whole; ++k) *p++ = digit_at(d, d.point - whole + k);
    if (decimals > 0) {
        *p++ = '.';
        for (long k = 0; k < decimals; ++k) *p++ = digit_at(d, d.point + k);
    }
    *p = '\0';
    return taken;
}

Outcome date_text(const char* text, char* out) {
    Span s = trimmed(text);
    bool separated = s.n == 10 && s.p[4] == s.p[7] && (s.p[4] == '-' || s.p[4] == '/' || s.p[4] == '.');
    if (s.n != 8 && !separated) return not_date;
    size_t n = 0;
    for (size_t i = 0; i < s.n; ++i) {
        if (separated && (i == 4 || i == 7)) continue;
        if (!is_digit(s.p[i])) return not_date;
        out[n++] = s.p[i];
    }
    out[8] = '\0';
    auto number = [&](size_t at, size_t len) {
        int value = 0;
        for (size_t i = at; i < at + len; ++i) value = value * 10 + (out[i] - '0');
        return value;
    };
    int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return not_date;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0) ? taken : not_date;
}

Outcome logical_text(const char* text, char* out) {
    static constexpr struct {
        const char* word;
        char letter;
    } kWords[] = {
        {"T", 'T'}, {"Y", 'T'}, {"TRUE", 'T'},  {"YES", 'T'}, {"1", 'T'}, {".T.", 'T'},
        {"F", 'F'}, {"N", 'F'}, {"FALSE", 'F'}, {"NO", 'F'},  {"0", 'F'}, {".F.", 'F'},
        {"?", '?'},
    };
    Span s = trimmed(text);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (const auto& w : kWords) {
        size_t i = 0;
        while (i < s.n && w.word[i] && upper(s.p[i]) == w.word[i]) ++i;
        if (i == s.n && w.word[i] == '\0') {
            out[0] = w.letter;
            return taken;
        }
    }
    return not_logical;
}

namespace {

// Bytes of the character that begins at text[0], of at most left bytes: 1
// for a byte that begins none, or whose sequence the text cuts short.
size_t char_length(const unsigned char* text, size_t left, int32_t code_page) {
    unsigned char c = text[0];
    size_t n = 1;
    switch (code_page) {
        case 932: n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1; break;
        case 936: case 949: case 950: n = c >= 0x81 && c <= 0xFE ? 2 : 1; break;
        case 65001: {
            n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 1) : c >= 0xC2 ? 2 : 1;
            for (size_t i = 1; n > 1 && i < n; ++i)
                if (i >= left || (text[i] & 0xC0) != 0x80) n = 1;
            return n;
        }
        default: return 1;
    }
    return n <= left ? n : 1;
}

}  // namespace

size_t text_prefix(const char* text, size_t length, size_t width, int32_t code_page, size_t* chars) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0, count = 0;
    while (at < length) {
        size_t n = char_length(p + at, length - at, code_page);
        if (at + n > width) break;
        at += n;
        ++count;
    }
    if (chars) *chars = count;
    return at;
}

}  // namespace tabulo::values
