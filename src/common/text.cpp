// Number text, numeric keys and the small string utilities.
#include "common/text.h"

#include <array>
#include <cmath>
#include <cstring>

#include "common/le.h"
#include "host/host.h"

namespace tabulo {

namespace {

// count characters from digit position `from` of the rounded value: its ten
// digits where they reach, zeros elsewhere.
void copy_digits(char* out, const char* digits, int from, int count) {
    std::memset(out, '0', static_cast<size_t>(count));
    int lo = from > 0 ? from : 0, hi = from + count < 10 ? from + count : 10;
    if (lo < hi) std::memcpy(out + (lo - from), digits + lo, static_cast<size_t>(hi - lo));
}

// 0.999999 * 10^room for room 0..22, made as num_fits always made it, by
// repeated multiplication.
constexpr std::array<double, 23> kFitLimits = [] {
    std::array<double, 23> t{};
    double limit = 0.999999;
    for (double& l : t) {
        l = limit;
        limit *= 10.0;
    }
    return t;
}();

}  // namespace

void _num2str(double d_num, int16_t i_cnt, int16_t f_cnt, char* buf) {
    // The work area holds 79 characters; callers stay far below.
    int ints = i_cnt < 0 ? 0 : (i_cnt > 79 ? 79 : i_cnt);
    int fracs = f_cnt <= 0 ? 0 : (f_cnt > 78 - ints ? 78 - ints : f_cnt);
    char digits[11];
    int exponent;
    bool negative;
    host::to_digits10(d_num, digits, &exponent, &negative);
    // The integer digits are positions 0 .. exponent-1 counted from the
    // value's first significant digit; keep the lowest ints of them.
    char work[80];
    copy_digits(work, digits, exponent - ints, ints);
    int n = ints;
    if (fracs > 0) {
        work[n++] = '.';
        copy_digits(work + n, digits, exponent, fracs);
        n += fracs;
    }
    work[n] = '\0';
    if (d_num < 0 && n > 0) work[0] = '-';
    std::memcpy(buf, work, static_cast<size_t>(n) + 1);
}

bool num_fits(double d_num, int16_t i_cnt) {
    if (!std::isfinite(d_num)) return false;
    int room = i_cnt - (d_num < 0 ? 1 : 0);  // positions left for digits
    if (room < 0) return false;
    // Most numbers lie so far below 10^room that rounding to 10 digits cannot
    // reach it: they need no conversion.
    if (room <= 22 && std::fabs(d_num) < kFitLimits[static_cast<size_t>(room)]) return true;
    char digits[11];
    int exponent;
    bool negative;
    host::to_digits10(d_num, digits, &exponent, &negative);
    // exponent counts the integer digits of the rounded value (zero has none).
    int ints = d_num == 0.0 || exponent < 0 ? 0 : exponent;
    return ints <= room;
}

char* _numzero(char* buf) {
    for (char* p = buf; *p == '0'; ++p) {
        if (p[1] == '.' || p[1] == '\0') break;
        *p = ' ';
    }
    return buf;
}

void _make_num_key(const char* rec, int16_t width, char* keybuf) {
    char work[21];
    int n = width < 0 ? 0 : (width > 20 ? 20 : width);
    std::memcpy(work, rec, static_cast<size_t>(n));
    work[n] = '\0';
    store_num_key(keybuf, host::to_double(work));
}

void store_num_key(char* keybuf, double value) { store_f64(keybuf, value == 0.0 ? 0.0 : value); }

namespace {

// Shared tail of the two splits: cut buf1 at p and move the rest to buf2.
char* split_at(char* buf1, char* buf2, char* p) {
    buf2[0] = '\0';
    if (p) {
        *p = '\0';
        std::memmove(buf2, p + 1, std::strlen(p + 1) + 1);
    }
    return buf1;
}

char* find_first(char* buf, char chr) {
    if (chr == '\0') return nullptr;
    return std::strchr(buf, chr);
}

}  // namespace

char* _strsep(char* buf1, char* buf2, char chr) { return split_at(buf1, buf2, find_first(buf1, chr)); }

char* _strrsep(char* buf1, char* buf2, char chr) {
    return split_at(buf1, buf2, chr == '\0' ? nullptr : std::strrchr(buf1, chr));
}

char* _strcut(char* buf, char chr) {
    if (char* p = find_first(buf, chr)) *p = '\0';
    return buf;
}

int16_t _strfind(const char* buf, char chr) {
    for (int16_t i = 0; buf[i] != '\0'; ++i)
        if (buf[i] == chr) return i;
    return -1;
}

char* _lenset(char* str, int16_t len) {
    int n = len < 0 ? 0 : len;
    int i = 0;
    while (i < n && str[i] != '\0') ++i;
    for (; i < n; ++i) str[i] = ' ';
    str[n] = '\0';
    return str;
}

char* _stromit(char* buf, char chr) {
    size_t len = std::strlen(buf);
    char* scratch = static_cast<char*>(host::ops().alloc(len + 1));
    if (!scratch) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < len; ++i)
        if (buf[i] != chr) scratch[n++] = buf[i];
    scratch[n] = '\0';
    std::memcpy(buf, scratch, n + 1);
    host::ops().release(scratch);
    return buf;
}

}  // namespace tabulo
