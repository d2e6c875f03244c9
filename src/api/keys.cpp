// The key builder (module DMKKEY): field names of a key expression looked up
// in the table, their bytes (or, for a single numeric or date field, the
// 8-byte double of its text) laid one after another, a zero byte after.
#include "api/keys.h"
#include "api/handle.h"

#include <cstring>

#include "common/error.h"
#include "common/le.h"
#include "common/text.h"
#include "host/host.h"
#include "index/ndx_format.h"
#include "table/dbf.h"

namespace tabulo {

namespace {

constexpr size_t kExpressionMax = 100;  // the index header's expression field
constexpr size_t kNameMax = 10;         // a field name's longest form

// The length of the expression's first word: up to the first blank or zero,
// never past the header field's 100 bytes (an expression read from a file
// need not be terminated).
size_t expression_length(const char* iexpr) {
    size_t n = 0;
    while (n < kExpressionMax && iexpr[n] != '\0' && iexpr[n] != ' ') ++n;
    return n;
}

// The field named by name[0..len) as a part of the key. single_number: the key
// is one field of a numeric index, so that a numeric or date field gives the
// double of its text rather than the text.
int16_t resolve_field(DBF* dbf, const char* name, size_t len, bool single_number, KeyPlan::Part* part) {
    char field[kNameMax + 1];
    size_t n = len < kNameMax ? len : kNameMax;
    std::memcpy(field, name, n);
    field[n] = '\0';

    int16_t offset = 0;
    int16_t no = _dbf_fieldno(dbf, field, &offset);
    if (no < 0) return no;
    const STRUCT_DEF& sd = dbf->sd[no];
    size_t width = sd.field_length;
    // The descriptors come from the file and are not checked against the
    // record length when the table is opened.
    if (offset < 1 || static_cast<size_t>(offset) + width > static_cast<uint16_t>(dbf->h.record_length))
        return TB_FAIL(DB_ERR_DEFINITION, "DMKKEY");
    if (sd.field_type != 'C' && sd.field_type != 'N' && sd.field_type != 'D')
        return TB_FAIL(DB_ERR_DEFINITION, "DMKKEY");
    *part = KeyPlan::Part{offset, sd.field_length, sd.field_type != 'C' && single_number, sd.field_type};
    return 0;
}

}  // namespace

int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 bool numeric) {
    if (!dbf || !iexpr || !plan || keybuf_size == 0) return DB_ERR_NODESC;
    size_t len = expression_length(iexpr);
    bool compound = std::memchr(iexpr, '+', len) != nullptr;
    plan->parts = 0;
    plan->cap = keybuf_size - 1;
    size_t want = key_length > 0 ? static_cast<size_t>(key_length) : 0;
    plan->want = want > plan->cap ? plan->cap : want;

    size_t start = 0;
    for (;;) {
        const void* plus = std::memchr(iexpr + start, '+', len - start);
        size_t end = plus ? static_cast<size_t>(static_cast<const char*>(plus) - iexpr) : len;
        // A part is one character at least and parts are '+'-separated, so
        // a 100-character expression names at most 50 of them.
        if (plan->parts == KeyPlan::kMaxParts) return TB_FAIL(DB_ERR_DEFINITION, "DMKKEY");
        int16_t rc = resolve_field(dbf, iexpr + start, end - start, numeric && !compound, &plan->part[plan->parts]);
        if (rc < 0) return rc;
        ++plan->parts;
        if (!plus) break;
        start = end + 1;  // an expression ending in '+' goes on to an empty name
    }
    return 0;
}

namespace {

// A number's key, -0 made 0: the two are one value, and so one key, equal
// byte for byte wherever keys are compared so.
void number_key_of(double value, char* key) { store_f64(key, value == 0.0 ? 0.0 : value); }

void number_key(const char* text, size_t width, char* key) {
    _make_num_key(text, static_cast<int16_t>(width), key);
    number_key_of(load_f64(key), key);
}

}  // namespace

void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf) {
    size_t pos = 0;  // bytes past cap are cut
    for (int i = 0; i < plan.parts; ++i) {
        const KeyPlan::Part& p = plan.part[i];
        const char* text = record + p.offset;
        char num[8];
        size_t n = p.width;
        if (p.number) {
            number_key(text, p.width > 20 ? 20 : p.width, num);
            text = num;
            n = sizeof num;
        }
        size_t take = pos < plan.cap ? (n < plan.cap - pos ? n : plan.cap - pos) : 0;
        std::memcpy(keybuf + pos, text, take);
        pos += take;
    }
    if (pos < plan.want) {
        std::memset(keybuf + pos, ' ', plan.want - pos);
        pos = plan.want;
    }
    keybuf[pos] = '\0';
}

int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length, bool numeric) {
    if (!dbf || !iexpr || !record || !keybuf || keybuf_size == 0) return DB_ERR_NODESC;
    KeyPlan plan;
    if (int16_t rc = key_plan(dbf, iexpr, keybuf_size, key_length, &plan, numeric)) return rc;
    key_from_plan(plan, record, keybuf);
    return 0;
}

namespace api {

int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf) {
    if (!ndx) return DB_ERR_NODESC;
    return db_make_key(dbf, ndx->h.expression, record, keybuf, kKeyBuf, ndx->h.key_length, ndx->h.is_num_key != 0);
}

namespace {

constexpr size_t kDateText = 8;     // YYYYMMDD

// Whether the index's expression is one date field of the table.
bool date_key(DBF* dbf, const NDX* ndx) {
    KeyPlan plan;
    return key_plan(dbf, ndx->h.expression, kKeyBuf, 0, &plan) == 0 && plan.parts == 1 && plan.part[0].type == 'D';
}

}  // namespace

int16_t search_key(DBF* dbf, const NDX* ndx, char* text, char* key) {
    const int16_t len = ndx->h.key_length;
    if (len < 1 || len > ndx::kMaxKey) return DB_ERR_DEFINITION;
    std::memset(key, 0, kKeyBuf);
    const bool date = date_key(dbf, ndx);
    if (date) {
        _stromit(text, '/');
        _stromit(text, '-');
    }
    if (ndx->h.is_num_key == 0) {
        std::memcpy(key, text, strnlen(text, static_cast<size_t>(len)));
        _lenset(key, len);
        return 0;
    }
    // Blanks before the value count for nothing: a text is cut only where
    // its value begins, so that "      5" is looked up as 5 however many
    // blanks it has. A number is read whole, as long as it is.
    while (*text == ' ') ++text;
    if (date) number_key(text, strnlen(text, kDateText), key);
    else number_key_of(host::to_double(text), key);
    return 0;
}

bool same_key(const NDX* ndx, const char* a, const char* b) {
    int16_t len = ndx->h.key_length;
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    return std::memcmp(a, b, n < kKeyBuf ? n : kKeyBuf) == 0;
}

}  // namespace api

}  // namespace tabulo
