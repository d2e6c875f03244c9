// Parsing and checking field and index definitions before the library
// makes the table, so that a mistake is told in words (the library's own,
// from DBFIELDCHECK) rather than as a refused definition (-29).
#include "definitions.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "tabulo/tabulo.h"

#include "report.h"

namespace tabulo::cli {
namespace {

// An empty text counts as no number, so a bare C, or N10. with nothing after the dot, ends up as
// -1 in number_of.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    // The cast matters because isdigit is undefined for a negative char, which a byte above 127
    // can be.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A width or decimals text as a number: -1 when it is no number. Digits
// past what a field could hold saturate, so that the library refuses them.
int32_t number_of(const std::string& s) {
    if (!all_digits(s)) return -1;
    int32_t n = 0;
    // Capping at each step keeps n * 10 + 9 below a million, so a long run of digits cannot
    // overflow: 123456 goes from 12345 to 99999 and stays there whatever digits follow.
    for (char c : s) n = std::min(n * 10 + (c - '0'), 99999);
    return n;
}


// The width and decimals a type text gives, as DBFIELDCHECK takes them:
// D, L and M 0, or -1 when a width follows them.
struct Layout {
    int32_t width = 0, decimals = 0;
};

// The type must not be empty and its letter must be upper case already; parse_field sees to both
// before it asks.
Layout layout_of(const std::string& type) {
    const std::string rest = type.substr(1);
    if (type[0] == 'C') return {number_of(rest), 0};
    // Letters unknown here take this path too; the library judges the letter itself.
    if (type[0] != 'N') return {rest.empty() ? 0 : -1, 0};
    size_t dot = rest.find('.');
    if (dot == std::string::npos) return {number_of(rest), 0};
    // N10.2 gives 10 and 2. A second dot, as in N10.2.1, leaves 2.1 for the decimals, which is no
    // number and gives -1.
    return {number_of(rest.substr(0, dot)), number_of(rest.substr(dot + 1))};
}

// The library's reason when the type text is refused, or "" when it is fine.
std::string type_problem(const std::string& type) {
    Layout l = layout_of(type);
    char why[128];
    return DBFIELDCHECK(nullptr, type[0], l.width, l.decimals, why, sizeof why) > 0 ? "" : why;
}

// Empty parts are kept, so the result has one part more than there are separators: A::B gives A,
// an empty part and B. Callers have to refuse the empty parts they cannot use.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(s.substr(start, pos - start));
    parts.push_back(s.substr(start));
    return parts;
}

}  // namespace

bool key_taken(int32_t length) { return length >= 1 && DBKEYTYPECHECK('C', length, nullptr, 0) > 0; }

int longest_key() {
    // Asks the library length by length and stops at the first one refused, so the limit in the
    // messages is the library's own; 65535 only bounds the loop.
    int length = 0;
    while (length < 65535 && key_taken(length + 1)) ++length;
    return length;
}

// Expects a text that is not empty, for back(), and in upper case. A lone U leaves an empty base
// and is refused, so key_type_for handles it before calling.
std::string key_type_problem(const std::string& type) {
    std::string base = type.back() == 'U' ? type.substr(0, type.size() - 1) : type;
    // A lone C is kept out because a C key needs its length.
    if (base.size() == 1 && base != "C" && DBKEYTYPECHECK(base[0], 0, nullptr, 0) > 0) return "";
    // For C20U the base is C20 and the length tested is 20. The size limit allows at most three
    // digits.
    if (base.size() > 1 && base.size() <= 4 && base[0] == 'C' && key_taken(number_of(base.substr(1)))) return "";
    return "a key type is C<length> (1 to " + std::to_string(longest_key()) + "), N or D, with U for unique, as in C20U";
}

// The month indexes the array directly, so it must be checked first. By the leap rule February has
// 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Only a refusal writes *why, and the pointer must then be valid.
std::string calendar_date(std::string_view v, std::string* why) {
    char stored[9];
    if (DBDATETEXT(std::string(v).c_str(), stored) == DB_VALUE_TAKEN) return stored;
    // Refused by the library's calendar: the rest says why in words.
    bool separated = v.size() == 10 && v[4] == v[7] && (v[4] == '-' || v[4] == '/' || v[4] == '.');
    // Both accepted shapes leave exactly eight digits here: eight characters, or ten with the two
    // separators skipped. The array is read only once shaped has held to the end.
    char digits[8];
    size_t n = 0;
    bool shaped = v.size() == 8 || separated;
    for (size_t i = 0; shaped && i < v.size(); ++i) {
        if (separated && (i == 4 || i == 7)) continue;
        shaped = v[i] >= '0' && v[i] <= '9';
        digits[n++] = v[i];
    }
    if (!shaped) {
        *why = "\"" + std::string(v) + "\" is not a date (YYYY-MM-DD)";
        return "";
    }
    auto number = [&](size_t at, size_t len) {
        int value = 0;
        for (size_t i = at; i < at + len; ++i) value = value * 10 + (digits[i] - '0');
        return value;
    };
    int year = number(0, 4), month = number(4, 2);
    std::string_view yyyy(digits, 4), mm(digits + 4, 2);
    std::string no = "\"" + std::string(v) + "\" is not a date: ";
    // The order counts: days_in_month needs a month from 1 to 12, and with year and month in range
    // the day is what remains to blame. For 2023-04-31 the reason is that month 04 of 2023 has 30
    // days.
    if (year < 1)
        *why = no + "there is no year 0";
    else if (month < 1 || month > 12)
        *why = no + "there is no month " + std::string(mm);
    else
        *why = no + "month " + std::string(mm) + " of " + std::string(yyyy) + " has " +
               std::to_string(days_in_month(year, month)) + " days";
    return "";
}

FieldDef parse_field(const std::string& text) {
    auto parts = split(text, ':');
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
        throw UsageError("field \"" + text + "\": write NAME:TYPE, as in NAME:C20");
    FieldDef f{parts[0], parts[1]};
    // Type 0 asks about the name alone, and here 0 means accepted; with a type letter the call
    // returns the width, so type_problem looks for more than 0.
    if (char why[128]; DBFIELDCHECK(f.name.c_str(), 0, 0, 0, why, sizeof why) != 0)
        throw UsageError("field \"" + f.name + "\": " + why);
    // Has to come before type_problem, since layout_of compares with capital letters; c20 is thus
    // taken as C20.
    f.type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type[0])));
    std::string why = type_problem(f.type);
    if (!why.empty()) throw UsageError("field \"" + text + "\": " + why);
    return f;
}

void check_tag(const std::string& tag) {
    if (tag.empty() || tag.size() > 8 || tag.find_first_of("/\\.:") != std::string::npos)
        throw UsageError("tag \"" + tag + "\": a tag has 1 to 8 characters and no '/', '.' or ':'");
}

// The key type is passed on as typed, because judging it takes the table's columns; key_type_for
// does that. Without a third part it is empty.
IndexDef parse_index(const std::string& text) {
    auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3 || parts[1].empty())
        throw UsageError("index \"" + text + "\": write TAG:EXPR or TAG:EXPR:KEYTYPE, as in NAME:LAST+FIRST");
    check_tag(parts[0]);
    return IndexDef{parts[0], parts[1], parts.size() == 3 ? parts[2] : ""};
}

std::vector<Column> columns_of(const std::vector<FieldDef>& defs) {
    std::vector<Column> cols;
    // Byte 0 of a DBF record is the deletion mark, so fields start at 1: C20 followed by N10.2
    // gives offsets 1 and 21.
    int offset = 1;
    for (const FieldDef& d : defs) {
        Layout l = layout_of(d.type);
        // The width comes from the library's answer, as the layout holds 0 for D, L and M. The
        // definitions must have passed parse_field.
        int w = DBFIELDCHECK(nullptr, d.type[0], l.width, l.decimals, nullptr, 0);
        cols.push_back(Column{d.name, d.name, d.type[0], w, l.decimals, offset});
        offset += w;
    }
    return cols;
}

std::string key_type_for(const std::vector<Column>& cols, const std::string& expression,
                         const std::string& given) {
    std::string key_type = given;
    for (char& c : key_type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An expression of functions or operators: the library gives its key
    // type from the expression when it makes the index.
    bool joined = !expression.empty() && std::all_of(expression.begin(), expression.end(), [](char c) {
        return c == '+' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
    if (!joined) {
        if (!key_type.empty() && key_type != "U") {
            std::string why = key_type_problem(key_type);
            if (!why.empty()) throw UsageError("key type \"" + given + "\": " + why);
        }
        return key_type;
    }
    // A stray plus, as in LAST+, gives an empty name, which is then reported as a missing field.
    auto names = split(expression, '+');
    int total = 0;
    char single = 0;
    for (const std::string& name : names) {
        const Column* col = nullptr;
        for (const Column& c : cols)
            if (strcasecmp(c.name.c_str(), name.c_str()) == 0) col = &c;
        if (!col) throw UsageError("key expression \"" + expression + "\": no field named \"" + name + "\"");
        if (col->type != 'C' && col->type != 'N' && col->type != 'D')
            throw UsageError("key expression \"" + expression + "\": the " + std::string(1, col->type) +
                             " field " + name + " cannot be part of a key");
        total += col->width;
        // Holds the last field's type, so it means something only when the expression is a single
        // field.
        single = col->type;
    }
    // A type given in full wins over the inferred one, but only after the fields have been
    // checked.
    if (!key_type.empty() && key_type != "U") {
        std::string why = key_type_problem(key_type);
        if (!why.empty()) throw UsageError("key type \"" + given + "\": " + why);
        return key_type;
    }
    // Several fields make one C key of their summed widths, whatever their types: C20 and C15 give
    // C35. A single date field gives D.
    std::string type = names.size() == 1 && single != 'C' ? std::string(1, single) : "C" + std::to_string(total);
    if (type[0] == 'C' && !key_taken(total))
        throw UsageError("key expression \"" + expression + "\": a key has at most " + std::to_string(longest_key()) +
                         " characters");
    // Only an empty text or U gets this far, so anything not empty is the U to keep: C35 becomes
    // C35U.
    return key_type.empty() ? type : type + "U";
}

}  // namespace tabulo::cli
