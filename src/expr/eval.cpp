// The evaluator of key-expression plans: each node's value from a record,
// character values made in a scratch area on the stack (a region per node,
// laid out by the parser), dates as day numbers, numbers as doubles, with
// dBASE's rules for blanks, STR widths and rounding, and '-' on texts.
#include "expr/expr.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/le.h"
#include "common/text.h"
#include "host/host.h"

namespace tabulo::expr {

namespace {

struct Value {
    double num;        // Number; Date as a day number (0 blank); Logic 0 or 1
    const char* text;  // Char
    int32_t len;
};

struct Eval {
    const Plan& plan;
    const char* record;
    char* scratch;
    Value run(int16_t i);
    Value field(const Node& n);
    Value text_op(const Node& n, const Value* a);
    double number_op(const Node& n, const Value* a);
    bool logic_op(const Node& n, const Value* a);
};

// ---- Dates: day numbers counted as dBASE does (Julian day numbers). ----

constexpr int32_t kUnixDay = 2440588;  // the day number of 1970-01-01

bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int32_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The day number of a valid date; 0 (blank) for any other.
double day_number(int32_t y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in(y, m)) return 0;
    // Days from 1970-01-01 of the proleptic Gregorian calendar.
    y -= m <= 2;
    int32_t era = y / 400;
    int32_t yoe = y - era * 400;
    int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<double>(era * 146097 + doe - 719468 + kUnixDay);
}

struct Civil {
    int32_t y;
    int m, d;
};
// The date of a day number; 0-0-0 for a blank one or one out of range.
Civil civil(double day) {
    if (!(day >= 1721426 && day <= 5373484)) return {0, 0, 0};  // 0001-01-01 .. 9999-12-31
    int32_t z = static_cast<int32_t>(day) - kUnixDay + 719468;
    int32_t era = z / 146097;
    int32_t doe = z - era * 146097;
    int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int32_t mp = (5 * doy + 2) / 153;
    int d = doy - (153 * mp + 2) / 5 + 1;
    int m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

int32_t digits_of(const char* s, int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

void put_digits(char* out, int32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
}

// ---- Numbers as text, independent of the locale. ----

// |v| rounded half away from zero to dec decimals, as digits with a '.'
// when dec > 0, into out (of 400 + dec bytes); its length, or 0 for a value
// with no such text (infinite, NaN).
int fixed_text(double v, int dec, char* out) {
    char raw[400];
    auto r = std::to_chars(raw, raw + sizeof raw, std::fabs(v), std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    const char* point = static_cast<const char*>(std::memchr(raw, '.', static_cast<size_t>(r.ptr - raw)));
    int int_len = static_cast<int>((point ? point : r.ptr) - raw);
    const char* frac = point ? point + 1 : r.ptr;
    int frac_len = static_cast<int>(r.ptr - frac);
    // The digits kept, then one carry pass from the right.
    char digits[800];
    int n = 0;
    digits[n++] = '0';  // room for a carry
    std::memcpy(digits + n, raw, static_cast<size_t>(int_len));
    n += int_len;
    for (int i = 0; i < dec; ++i) digits[n++] = i < frac_len ? frac[i] : '0';
    if (dec < frac_len && frac[dec] >= '5') {
        int i = n - 1;
        while (digits[i] == '9') digits[i--] = '0';
        ++digits[i];
    }
    int start = digits[0] == '0' ? 1 : 0;
    int whole = n - dec - start;
    std::memcpy(out, digits + start, static_cast<size_t>(whole));
    int len = whole;
    if (dec > 0) {
        out[len++] = '.';
        std::memcpy(out + len, digits + n - dec, static_cast<size_t>(dec));
        len += dec;
    }
    return len;
}

// STR(v, width, dec): right-aligned in width characters; fewer decimals
// when the number does not fit with dec of them; asterisks when its integer
// part does not fit.
int32_t str_text(double v, int width, int dec, char* out) {
    if (dec > width) dec = width;
    char text[420 + kMaxText];
    for (int d = dec < 0 ? 0 : dec; d >= 0; --d) {
        int len = fixed_text(v, d, text + 1);
        if (len == 0) break;
        bool zero = true;
        for (int i = 1; i <= len; ++i) zero = zero && (text[i] == '0' || text[i] == '.');
        const char* t = text + 1;
        if (v < 0 && !zero) {
            text[0] = '-';
            t = text;
            ++len;
        }
        if (len <= width) {
            std::memset(out, ' ', static_cast<size_t>(width - len));
            std::memcpy(out + width - len, t, static_cast<size_t>(len));
            return width;
        }
    }
    std::memset(out, '*', static_cast<size_t>(width));
    return width;
}

double text_number(const char* s, int32_t len) {
    char work[kMaxText + 2];
    size_t n = static_cast<size_t>(len < kMaxText ? len : kMaxText);
    std::memcpy(work, s, n);
    work[n] = '\0';
    return host::to_double(work);
}

int clamp(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;  // NaN too
    return v > hi ? hi : static_cast<int>(v);
}

char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Texts compared as dBASE does with blanks filling the shorter.
int compare_text(const Value& a, const Value& b) {
    int32_t n = a.len > b.len ? a.len : b.len;
    for (int32_t i = 0; i < n; ++i) {
        unsigned char x = i < a.len ? static_cast<unsigned char>(a.text[i]) : ' ';
        unsigned char y = i < b.len ? static_cast<unsigned char>(b.text[i]) : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Value Eval::field(const Node& n) {
    const char* s = record + n.offset;
    switch (n.type) {
        case Type::Char: return {0, s, n.width};
        case Type::Number: return {text_number(s, n.width), nullptr, 0};
        case Type::Date:
            return {n.width >= 8 ? day_number(digits_of(s, 4), digits_of(s + 4, 2), digits_of(s + 6, 2)) : 0, nullptr, 0};
        case Type::Logic: {
            char c = to_upper(s[0]);
            return {c == 'T' || c == 'Y' ? 1.0 : 0.0, nullptr, 0};
        }
    }
    return {};
}

Value Eval::text_op(const Node& n, const Value* a) {
    char* out = scratch + n.text_at;
    const int32_t cap = n.max;
    int32_t len = 0;
    auto put = [&](const char* s, int32_t k) {
        if (k > cap - len) k = cap - len;
        if (k > 0) std::memcpy(out + len, s, static_cast<size_t>(k));
        if (k > 0) len += k;
    };
    switch (n.op) {
        case Op::Add: put(a[0].text, a[0].len); put(a[1].text, a[1].len); break;
        case Op::Sub: {  // the left text's trailing blanks go to the end
            int32_t kept = a[0].len;
            while (kept > 0 && a[0].text[kept - 1] == ' ') --kept;
            put(a[0].text, kept);
            put(a[1].text, a[1].len);
            for (int32_t i = kept; i < a[0].len; ++i) put(" ", 1);
            break;
        }
        case Op::Upper: case Op::Lower:
            put(a[0].text, a[0].len);
            for (int32_t i = 0; i < len; ++i) out[i] = n.op == Op::Upper ? to_upper(out[i]) : to_lower(out[i]);
            break;
        case Op::Trim: case Op::Ltrim: case Op::Alltrim: {
            int32_t from = 0, to = a[0].len;
            if (n.op != Op::Trim) while (from < to && a[0].text[from] == ' ') ++from;
            if (n.op != Op::Ltrim) while (to > from && a[0].text[to - 1] == ' ') --to;
            return {0, a[0].text + from, to - from};
        }
        case Op::Substr: {
            int32_t from = clamp(a[1].num, 1, a[0].len + 1) - 1;
            int32_t k = n.argc == 3 ? clamp(a[2].num, 0, a[0].len - from) : a[0].len - from;
            return {0, a[0].text + from, k};
        }
        case Op::Left: return {0, a[0].text, clamp(a[1].num, 0, a[0].len)};
        case Op::Right: {
            int32_t k = clamp(a[1].num, 0, a[0].len);
            return {0, a[0].text + a[0].len - k, k};
        }
        case Op::Str: {
            int width = n.argc > 1 ? clamp(a[1].num, 1, kMaxText) : 10;
            int dec = n.argc > 2 ? clamp(a[2].num, 0, kMaxText) : 0;
            char text[kMaxText];
            put(text, str_text(a[0].num, width, dec, text));
            break;
        }
        case Op::Dtos: case Op::Dtoc: {
            Civil c = civil(a[0].num);
            char text[8];
            if (c.y == 0) {
                std::memcpy(text, n.op == Op::Dtos ? "        " : "  /  /  ", 8);
            } else if (n.op == Op::Dtos) {
                put_digits(text, c.y, 4), put_digits(text + 4, c.m, 2), put_digits(text + 6, c.d, 2);
            } else {  // MM/DD/YY, dBASE's American form
                put_digits(text, c.m, 2), put_digits(text + 3, c.d, 2), put_digits(text + 6, c.y % 100, 2);
                text[2] = text[5] = '/';
            }
            put(text, 8);
            break;
        }
        case Op::Space: case Op::Replicate: {
            int times = clamp(a[n.op == Op::Space ? 0 : 1].num, 0, kMaxText);
            for (int i = 0; i < times && len < cap; ++i) {
                if (n.op == Op::Space) put(" ", 1);
                else put(a[0].text, a[0].len);
                if (n.op == Op::Replicate && a[0].len == 0) break;
            }
            break;
        }
        default: break;
    }
    return {0, out, len};
}

// CTOD: MM/DD/YY or MM/DD/YYYY (a two-digit year in the 1900s); blank for
// any other text.
double date_of_text(const Value& v) {
    int part[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int k = 0;
    for (int32_t i = 0; i < v.len && k < 3; ++i) {
        char c = v.text[i];
        if (c >= '0' && c <= '9') part[k] = part[k] * 10 + (c - '0'), ++digits[k];
        else if (c == '/' || c == '-' || c == '.') ++k;
        else if (c != ' ') return 0;
        if (digits[k < 3 ? k : 2] > 4) return 0;
    }
    if (digits[0] == 0 || digits[1] == 0 || digits[2] == 0) return 0;
    int32_t year = digits[2] <= 2 ? 1900 + part[2] : part[2];
    return day_number(year, part[0], part[1]);
}

double Eval::number_op(const Node& n, const Value* a) {
    switch (n.op) {
        case Op::Add:
            if (n.type == Type::Date) {  // a date and a number of days, either first
                bool date_first = plan.node[n.arg[0]].type == Type::Date;
                double day = a[date_first ? 0 : 1].num, days = a[date_first ? 1 : 0].num;
                return day == 0 ? 0 : day + std::trunc(days);
            }
            return a[0].num + a[1].num;
        case Op::Sub:
            if (n.type == Type::Date) return a[0].num == 0 ? 0 : a[0].num - std::trunc(a[1].num);
            return a[0].num - a[1].num;
        case Op::Mul: return a[0].num * a[1].num;
        case Op::Div: return a[1].num == 0 ? 0 : a[0].num / a[1].num;
        case Op::Neg: return -a[0].num;
        case Op::Val: return text_number(a[0].text, a[0].len);
        case Op::Ctod: return date_of_text(a[0]);
        case Op::Day: return civil(a[0].num).d;
        case Op::Month: return civil(a[0].num).m;
        case Op::Year: return civil(a[0].num).y;
        default: return 0;
    }
}

bool Eval::logic_op(const Node& n, const Value* a) {
    Type t = n.argc > 0 ? plan.node[n.arg[0]].type : Type::Logic;
    int c = 0;
    if (n.op >= Op::Eq && n.op <= Op::Ge) {
        if (t == Type::Char) {
            // '=' as dBASE has it: a text equals a shorter one it begins with.
            Value left = a[0];
            if (n.op == Op::Eq || n.op == Op::Ne) left.len = a[1].len < a[0].len ? a[1].len : a[0].len;
            c = compare_text(left, a[1]);
        } else {
            c = a[0].num < a[1].num ? -1 : (a[0].num > a[1].num ? 1 : 0);
        }
    }
    switch (n.op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Le: return c <= 0;
        case Op::Gt: return c > 0;
        case Op::Ge: return c >= 0;
        case Op::Contains: {
            if (a[0].len == 0) return true;
            for (int32_t i = 0; i + a[0].len <= a[1].len; ++i)
                if (std::memcmp(a[1].text + i, a[0].text, static_cast<size_t>(a[0].len)) == 0) return true;
            return false;
        }
        case Op::And: return a[0].num != 0 && a[1].num != 0;
        case Op::Or: return a[0].num != 0 || a[1].num != 0;
        case Op::Not: return a[0].num == 0;
        default: return false;
    }
}

Value Eval::run(int16_t i) {
    const Node& n = plan.node[i];
    switch (n.op) {
        case Op::Field: return field(n);
        case Op::FieldText: return {0, record + n.offset, n.width};
        case Op::Text: return {0, plan.pool + n.text_at, n.text_len};
        case Op::Number: case Op::Logic: return {n.number, nullptr, 0};
        case Op::Iif: return run(n.arg[run(n.arg[0]).num != 0 ? 1 : 2]);
        default: break;
    }
    Value a[kMaxArgs] = {};
    for (int k = 0; k < n.argc; ++k) a[k] = run(n.arg[k]);
    switch (n.type) {
        case Type::Char: return text_op(n, a);
        case Type::Logic: return {logic_op(n, a) ? 1.0 : 0.0, nullptr, 0};
        default: return {number_op(n, a), nullptr, 0};
    }
}

}  // namespace

size_t make_key(const Plan& plan, const char* record, char* key) {
    const Node& top = plan.node[plan.root];
    // A numeric or date field alone: its stored text read as a number.
    if (plan.field_alone && top.type != Type::Char) {
        _make_num_key(record + top.offset, static_cast<int16_t>(top.width > 20 ? 20 : top.width), key);
        return 8;
    }
    char scratch[kScratchSize];
    Eval e{plan, record, scratch};
    Value v = e.run(plan.root);
    switch (plan.type) {
        case Type::Char: {
            size_t n = static_cast<size_t>(v.len) < kMaxKey ? static_cast<size_t>(v.len) : kMaxKey;
            std::memcpy(key, v.text, n);
            return n;
        }
        case Type::Date: {  // the number YYYYMMDD, as a date field's key
            Civil c = civil(v.num);
            store_f64(key, c.y == 0 ? 0.0 : c.y * 10000.0 + c.m * 100.0 + c.d);
            return 8;
        }
        default:
            store_num_key(key, v.num);
            return 8;
    }
}

}  // namespace tabulo::expr
