// The rule of a field definition: which names, type letters, widths and
// decimals a table made here takes, one row per type letter, with the
// reason for a refusal in words. DBCREAT applies it to each field of its
// list; DBFIELDCHECK hands it to programs that check definitions first.
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo::dbf {

namespace {

struct TypeRule {
    char letter;
    int32_t fixed;      // the width of D, L and M; 0 for a width given
    int32_t widest;     // C and N: the widest width taken
    bool decimals;      // whether decimals may be given
    const char* usage;  // the refusal of a width out of range, in words
};

constexpr TypeRule kTypeRules[] = {
    {'C', 0, kCharWidthMax, false, "C needs a width from 1 to %d, as in C20"},
    {'N', 0, kNumWidthMax, true, "N needs a width from 1 to %d and may have decimals, as in N10.2"},
    {'D', kDateWidth, 0, false, "D takes no width"},
    {'L', kLogicalWidth, 0, false, "L takes no width"},
    {'M', kMemoWidth, 0, false, "M takes no width"},
};

const TypeRule* rule_of(char letter) {
    for (const TypeRule& r : kTypeRules)
        if (r.letter == letter) return &r;
    return nullptr;
}

int16_t refuse(char* why, int32_t size, const char* format, int32_t value = 0) {
    if (why && size > 0) std::snprintf(why, static_cast<size_t>(size), format, value);
    return DB_ERR_DEFINITION;
}

int16_t name_check(const char* name, char* why, int32_t size) {
    size_t len = strnlen(name, kNameMax + 1);
    if (len < 1) return refuse(why, size, "a name has at least one character");
    if (len > kNameMax) return refuse(why, size, "a name has at most %d characters", static_cast<int32_t>(kNameMax));
    return DB_OK;
}

// The width the type takes, or the refusal.
int16_t type_check(char type, int32_t width, int32_t decimals, char* why, int32_t size) {
    const TypeRule* r = rule_of(type);
    if (!r) return refuse(why, size, "the type is C<width>, N<width>[.<dec>], D, L or M");
    if (r->fixed) {
        if (width != 0 || decimals != 0) return refuse(why, size, r->usage);
        return static_cast<int16_t>(r->fixed);
    }
    if (width < 1 || width > r->widest || decimals < 0) return refuse(why, size, r->usage, r->widest);
    if (!r->decimals && decimals != 0) return refuse(why, size, "%c takes no decimals", r->letter);
    // Room for a digit and the point.
    if (decimals > 0 && decimals > width - 2) return refuse(why, size, "N<width>.<dec> needs dec <= width - 2");
    return static_cast<int16_t>(width);
}

}  // namespace

int16_t field_check(const char* name, char type, int32_t width, int32_t decimals, char* why, int32_t size) {
    if (why && size > 0) why[0] = '\0';
    if (name) {
        if (int16_t r = name_check(name, why, size); r != DB_OK) return r;
    }
    if (!type) return DB_OK;
    return type_check(type, width, decimals, why, size);
}

}  // namespace tabulo::dbf
