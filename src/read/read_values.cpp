// Field values by type letter: one decoder per stored form, chosen once per
// column when the table opens (decoder_for), so that a record is decoded by
// a call per field. Numbers are read as a careful reader reads them
// (blanks or NULs around, a trailing point, exponents); what is no value of
// its type comes with a note rather than as garbage.
#include <cstring>
#include <string>

#include "common/le.h"
#include "host/host.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

void append(Table& t, const char* p, size_t n, TABULO_VALUE& out) {
    t.text.append(p, n);
    out.length = static_cast<int32_t>(out.length + n);
}

bool is_pad(uint8_t c) { return c == ' ' || c == 0; }

// The field without leading and trailing blanks and NULs.
void trim(const uint8_t*& p, int32_t& n) {
    while (n > 0 && is_pad(p[n - 1])) --n;
    while (n > 0 && is_pad(*p)) ++p, --n;
}

// C: the text, trailing blanks and NULs cut (other programs pad with either).
void text(Table& t, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    int32_t n = c.pub.width;
    while (n > 0 && is_pad(f[n - 1])) --n;
    out.kind = TABULO_KIND_TEXT;
    append(t, reinterpret_cast<const char*>(f), static_cast<size_t>(n), out);
}

// V and Q (Visual FoxPro): the whole width, unless _NullFlags says the last
// byte holds the length.
void varying(Table& t, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    int32_t n = c.pub.width;
    if (null_flag(t, c.varlen_bit) && n > 0) n = f[n - 1] < n ? f[n - 1] : n - 1;
    out.kind = c.pub.type == 'Q' ? TABULO_KIND_BYTES : TABULO_KIND_TEXT;
    append(t, reinterpret_cast<const char*>(f), static_cast<size_t>(n), out);
}

// A number as written: sign, digits, point, digits, exponent. Gives the
// canonical decimal text (no '+', a 0 before a leading point, no trailing
// point) in *canon, or false for what is no number.
bool parse_number(const uint8_t* p, int32_t n, std::string* canon, bool* exponent) {
    int32_t i = 0, digits = 0;
    canon->clear();
    *exponent = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        if (p[i] == '-') canon->push_back('-');
        ++i;
    }
    size_t int_at = canon->size();
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) canon->push_back(static_cast<char>(p[i]));
    if (canon->size() == int_at) canon->push_back('0');
    if (i < n && (p[i] == '.' || p[i] == ',')) {
        ++i;
        size_t point = canon->size();
        canon->push_back('.');
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) canon->push_back(static_cast<char>(p[i]));
        if (canon->size() == point + 1) canon->pop_back();
    }
    if (digits == 0) return false;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        *exponent = true;
        canon->push_back('e');
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) canon->push_back(static_cast<char>(p[i++]));
        int32_t exp_digits = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, ++exp_digits) canon->push_back(static_cast<char>(p[i]));
        if (exp_digits == 0) return false;
    }
    return i == n;
}

// N and F: blank is null, asterisks another program's overflow (null, with
// a note), a plain decimal exact, an exponent a real, anything else text.
void number(Table& t, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    const uint8_t* p = f;
    int32_t n = c.pub.width;
    trim(p, n);
    if (n == 0) return;
    int32_t stars = 0;
    while (stars < n && p[stars] == '*') ++stars;
    if (stars == n) {
        out.note = TABULO_NOTE_OVERFLOW;
        return;
    }
    std::string canon;
    bool exponent = false;
    if (!parse_number(p, n, &canon, &exponent)) {
        out.kind = TABULO_KIND_TEXT;
        out.note = TABULO_NOTE_NOT_A_NUMBER;
        append(t, reinterpret_cast<const char*>(p), static_cast<size_t>(n), out);
        return;
    }
    out.real = host::to_double(canon.c_str());
    if (exponent) {
        out.kind = TABULO_KIND_REAL;
        return;
    }
    out.kind = TABULO_KIND_DECIMAL;
    append(t, canon.data(), canon.size(), out);
}

int32_t digits(const uint8_t* p, int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool calendar(int32_t y, int32_t m, int32_t d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// D: YYYYMMDD (or YYYY-MM-DD in a field 10 wide); blanks, NULs and
// 00000000 are null, a day not in the calendar null with a note.
void date(Table&, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    const uint8_t* p = f;
    int32_t n = c.pub.width;
    trim(p, n);
    if (n == 0 || (n == 8 && std::memcmp(p, "00000000", 8) == 0)) return;
    uint8_t compact[8];
    if (n == 10 && (p[4] == '-' || p[4] == '/') && p[7] == p[4]) {
        std::memcpy(compact, p, 4), std::memcpy(compact + 4, p + 5, 2), std::memcpy(compact + 6, p + 8, 2);
        p = compact, n = 8;
    }
    int32_t y = n == 8 ? digits(p, 4) : -1, m = n == 8 ? digits(p + 4, 2) : -1, d = n == 8 ? digits(p + 6, 2) : -1;
    if (!calendar(y, m, d)) {
        out.note = TABULO_NOTE_BAD_DATE;
        return;
    }
    out.kind = TABULO_KIND_DATE;
    out.integer = y * 10000 + m * 100 + d;
}

// L: T t Y y true, F f N n false; ?, blank and NUL null; anything else
// null with a note.
void logical(Table&, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    if (c.pub.width < 1) return;  // a field of no bytes holds no value
    switch (f[0]) {
        case 'T': case 't': case 'Y': case 'y': out.kind = TABULO_KIND_LOGICAL, out.integer = 1; break;
        case 'F': case 'f': case 'N': case 'n': out.kind = TABULO_KIND_LOGICAL, out.integer = 0; break;
        case '?': case ' ': case 0: break;
        default: out.note = TABULO_NOTE_NOT_A_LOGICAL; break;
    }
}

constexpr int64_t kBlockMax = int64_t{1} << 32;  // block numbers beyond are past any memo file

// Memo fields: a block number as digits (dBASE) or 4 bytes (Visual FoxPro);
// 0 or blank is no memo.
void memo(Table& t, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    int64_t block = 0;
    if (c.ascii_memo) {
        const uint8_t* p = f;
        int32_t n = c.pub.width;
        trim(p, n);
        if (n == 0) return;
        for (int32_t i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') {
                out.note = TABULO_NOTE_BAD_MEMO;
                return;
            }
            block = block * 10 + (p[i] - '0');
            if (block > kBlockMax) {  // past any memo file, and before it could overflow
                out.note = TABULO_NOTE_BAD_MEMO;
                return;
            }
        }
    } else {
        block = load_u32(f);
    }
    if (block == 0) return;
    int16_t note = 0;
    size_t at = t.text.size();
    if (!read_memo(t, block, &note)) {
        t.text.resize(at);
        out.note = note;
        return;
    }
    bool binary = (c.pub.flags & TABULO_COLUMN_BINARY) != 0;
    out.kind = binary ? TABULO_KIND_BYTES : TABULO_KIND_TEXT;
    out.length = static_cast<int32_t>(t.text.size() - at);
}

uint32_t load_be32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// I (Visual FoxPro): 4 bytes little-endian.
void integer_le(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    out.kind = TABULO_KIND_INTEGER;
    out.integer = load_i32(f);
}

// I and + (dBASE 7): 4 bytes big-endian with the sign bit flipped, so that
// the bytes sort as the values do.
void integer_be(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    out.kind = TABULO_KIND_INTEGER;
    out.integer = static_cast<int32_t>(load_be32(f) ^ 0x80000000u);
}

// B (Visual FoxPro): a double, little-endian.
void double_le(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    out.kind = TABULO_KIND_REAL;
    out.real = load_f64(f);
}

// O (dBASE 7): a double big-endian, its sign bit flipped for positives and
// every bit for negatives (bytes that sort as the values do).
void double_be(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    uint64_t bits = (static_cast<uint64_t>(load_be32(f)) << 32) | load_be32(f + 4);
    bits = (bits >> 63) ? bits ^ (1ull << 63) : ~bits;
    std::memcpy(&out.real, &bits, sizeof out.real);
    out.kind = TABULO_KIND_REAL;
}

// Y (Visual FoxPro): currency, a 64-bit count of ten-thousandths, as an
// exact decimal without trailing zeros.
void currency(Table& t, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    int64_t v = static_cast<int64_t>(load_u64(f));
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string s = std::to_string(mag / 10000);
    char frac[5];
    uint64_t r = mag % 10000;
    for (int i = 3; i >= 0; --i) frac[i] = static_cast<char>('0' + r % 10), r /= 10;
    int keep = 4;
    while (keep > 0 && frac[keep - 1] == '0') --keep;
    if (keep) s += "." + std::string(frac, static_cast<size_t>(keep));
    if (v < 0) s.insert(0, "-");
    out.kind = TABULO_KIND_DECIMAL;
    out.real = static_cast<double>(v) / 10000.0;
    append(t, s.data(), s.size(), out);
}

// A Julian day number as YYYYMMDD (the Gregorian calendar).
int64_t from_julian(int64_t jd) {
    int64_t a = jd + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
    int64_t d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
    int64_t day = e - (153 * m + 2) / 5 + 1, month = m + 3 - 12 * (m / 10), year = 100 * b + d - 4800 + m / 10;
    return year * 10000 + month * 100 + day;
}

void set_datetime(int64_t jd, int64_t ms, TABULO_VALUE& out) {
    if (jd <= 0 || ms < 0 || ms >= 86400000) {
        if (jd != 0 || ms != 0) out.note = TABULO_NOTE_BAD_DATE;
        return;
    }
    out.kind = TABULO_KIND_DATETIME;
    out.integer = from_julian(jd);
    out.millis = static_cast<int32_t>(ms);
}

// T (Visual FoxPro): a Julian day and milliseconds, little-endian; zeros are null.
void datetime_le(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    set_datetime(load_i32(f), load_i32(f + 4), out);
}

// @ (dBASE 7): a Julian day and milliseconds, big-endian.
void datetime_be(Table&, const Column&, const uint8_t* f, TABULO_VALUE& out) {
    set_datetime(static_cast<int32_t>(load_be32(f)), static_cast<int32_t>(load_be32(f + 4)), out);
}

// _NullFlags and other bytes kept as stored.
void raw(Table& t, const Column& c, const uint8_t* f, TABULO_VALUE& out) {
    out.kind = TABULO_KIND_BYTES;
    append(t, reinterpret_cast<const char*>(f), static_cast<size_t>(c.pub.width), out);
}

// What a type letter means in each family of versions, and the width its
// stored form needs (0: any).
struct Entry {
    char type;
    const char* families;  // the families where the letter means this
    Decoder decode;
    int16_t kind;
    int32_t width;  // the width the stored form needs, 0 for any
};

const Entry kEntries[] = {
    {'C', "2347F", text, TABULO_KIND_TEXT, 0},
    {'N', "2347F", number, TABULO_KIND_DECIMAL, 0},
    {'F', "347F", number, TABULO_KIND_DECIMAL, 0},
    {'D', "347F", date, TABULO_KIND_DATE, 0},
    {'L', "2347F", logical, TABULO_KIND_LOGICAL, 0},
    {'M', "347F", memo, TABULO_KIND_TEXT, 0},
    {'G', "47F", memo, TABULO_KIND_BYTES, 0},
    {'B', "7", memo, TABULO_KIND_BYTES, 0},
    {'P', "F", memo, TABULO_KIND_BYTES, 0},
    {'W', "F", memo, TABULO_KIND_BYTES, 0},
    {'I', "F", integer_le, TABULO_KIND_INTEGER, 4},
    {'I', "7", integer_be, TABULO_KIND_INTEGER, 4},
    {'+', "7", integer_be, TABULO_KIND_INTEGER, 4},
    {'B', "F", double_le, TABULO_KIND_REAL, 8},
    {'O', "7", double_be, TABULO_KIND_REAL, 8},
    {'Y', "F", currency, TABULO_KIND_DECIMAL, 8},
    {'T', "F", datetime_le, TABULO_KIND_DATETIME, 8},
    {'@', "7", datetime_be, TABULO_KIND_DATETIME, 8},
    {'V', "F", varying, TABULO_KIND_TEXT, 0},
    {'Q', "F", varying, TABULO_KIND_BYTES, 0},
    {'0', "F", raw, TABULO_KIND_BYTES, 0},
};

}  // namespace

bool null_flag(const Table& t, int16_t bit) {
    if (bit < 0 || t.null_flags < 0 || bit / 8 >= t.null_flags_width) return false;
    return (t.current[t.null_flags + bit / 8] >> (bit % 8)) & 1;
}

Decoder decoder_for(char type, char family, int32_t width, int16_t* kind) {
    for (const Entry& e : kEntries) {
        if (e.type == type && std::strchr(e.families, family) && (e.width == 0 || e.width == width)) {
            *kind = e.kind;
            return e.decode;
        }
    }
    *kind = TABULO_KIND_NULL;
    return nullptr;
}

}  // namespace tabulo::read
