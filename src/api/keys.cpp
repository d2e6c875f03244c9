// The key builder (module DMKKEY): a key expression parsed against the table
// by the expression evaluator (expr/), its value for a record fitted to the
// index's key length, a zero byte after.
#include "api/keys.h"
#include "api/handle.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/le.h"
#include "common/text.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"

namespace tabulo {

namespace {

constexpr size_t kExpressionMax = 100;  // the index header's expression field

}  // namespace

int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 expr::Problem* why, bool numeric) {
    if (!dbf || !iexpr || !plan || keybuf_size == 0) return DB_ERR_NODESC;
    // An expression read from a file need not be terminated.
    size_t len = strnlen(iexpr, kExpressionMax);
    plan->cap = keybuf_size - 1;
    size_t want = key_length > 0 ? static_cast<size_t>(key_length) : 0;
    plan->want = want > plan->cap ? plan->cap : want;
    plan->stored_text = false;
    int16_t rc = expr::compile(dbf, iexpr, len, &plan->plan, why);
    if (rc == DB_ERR_NAME) return TB_FAIL(rc, "FIELDNO");
    if (rc < 0) return TB_FAIL(rc, "DMKKEY");
    const expr::Node& top = plan->plan.node[plan->plan.root];
    if (!numeric && plan->plan.field_alone && plan->plan.type != expr::Type::Char) {
        plan->stored_text = true;
        plan->text_offset = top.offset;
        // The width is the file's word: no more than the longest key is kept.
        plan->text_width = static_cast<uint8_t>(top.width < expr::kMaxKey ? top.width : expr::kMaxKey);
    }
    return 0;
}

void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf) {
    char key[expr::kMaxKey];
    size_t n = plan.text_width;
    if (plan.stored_text) std::memcpy(key, record + plan.text_offset, n);
    else n = expr::make_key(plan.plan, record, key);
    if (n > plan.cap) n = plan.cap;
    std::memcpy(keybuf, key, n);
    if (n < plan.want) {
        std::memset(keybuf + n, ' ', plan.want - n);
        n = plan.want;
    }
    keybuf[n] = '\0';
}

int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length, bool numeric) {
    if (!dbf || !iexpr || !record || !keybuf || keybuf_size == 0) return DB_ERR_NODESC;
    KeyPlan plan;
    if (int16_t rc = key_plan(dbf, iexpr, keybuf_size, key_length, &plan, nullptr, numeric)) return rc;
    key_from_plan(plan, record, keybuf);
    return 0;
}

int16_t key_shape(DBF* dbf, const char* iexpr, KeyShape* shape, expr::Problem* why) {
    if (!shape) return DB_ERR_NODESC;
    KeyPlan plan;
    if (int16_t rc = key_plan(dbf, iexpr, kKeyBufferSize, 0, &plan, why)) return rc;
    if (plan.plan.type != expr::Type::Char) {
        *shape = KeyShape{plan.plan.type == expr::Type::Date ? 'D' : 'N', 8};
        return 0;
    }
    size_t record_length = static_cast<uint16_t>(dbf->h.record_length);
    auto* blank = static_cast<char*>(host::ops().alloc(record_length + 1));
    if (!blank) return TB_FAIL(DB_ERR_NOMEM, "DMKKEY");
    std::memset(blank, ' ', record_length + 1);
    char key[expr::kMaxKey];
    size_t n = expr::make_key(plan.plan, blank, key);
    host::ops().release(blank);
    *shape = KeyShape{'C', static_cast<int16_t>(n)};
    return 0;
}

int16_t fit_key_type(DBF* dbf, const char* iexpr, const char* type, char* out, expr::Problem* why) {
    if (!type || !out) return DB_ERR_NODESC;
    KeyShape shape{};
    if (int16_t rc = key_shape(dbf, iexpr, &shape, why)) return rc;
    char letter = type[0] >= 'a' && type[0] <= 'z' ? static_cast<char>(type[0] - 'a' + 'A') : type[0];
    // No letter ("" or "U" alone): the expression's own key.
    bool derived = type[0] == '\0' || std::strcmp(type, "U") == 0;
    if (derived) letter = shape.type;
    bool numeric = shape.type != 'C';
    bool fits = numeric ? (letter == 'N' || letter == 'D') : letter == 'C';
    const char* digits = derived ? "" : type + 1;
    int32_t length = shape.length;
    if (fits && !numeric && *digits >= '0' && *digits <= '9') length = host::to_long(digits);
    if (fits && !numeric && ndx::key_type_check('C', length, why ? why->text : nullptr,
                                                 why ? static_cast<int32_t>(sizeof why->text) : 0) < 1)
        return TB_FAIL(DB_ERR_DEFINITION, "NCREAT");
    if (!fits) {
        if (why) {
            char wanted[8];
            if (numeric) std::snprintf(wanted, sizeof wanted, "%c", shape.type);
            else std::snprintf(wanted, sizeof wanted, "C%d", shape.length);
            std::snprintf(why->text, sizeof why->text, "the key type %.10s does not fit the expression's key, %s", type,
                          wanted);
        }
        return TB_FAIL(DB_ERR_DEFINITION, "NCREAT");
    }
    const char* unique = std::strchr(type, 'U') ? "U" : "";
    if (numeric) std::snprintf(out, kKeyTypeSize, "%c%s", letter, unique);
    else std::snprintf(out, kKeyTypeSize, "C%d%s", static_cast<int>(length), unique);
    return 0;
}

namespace api {

static_assert(sizeof(KeyPlan) <= KeyPlanRoom::kBytes && alignof(KeyPlan) <= 16,
              "an index's room holds the plan of its expression");

namespace {

// The plan of ndx's expression over dbf, made once per index and table: a
// table whose descriptors changed under the same index gets a new one. Null
// when the expression is refused, with *code its code, recorded where it is
// met each time, as when it was found.
const KeyPlan* index_plan(DBF* dbf, const NDX* ndx, int16_t* code) {
    KeyPlanRoom& room = key_plan_room(ndx);
    auto* plan = reinterpret_cast<KeyPlan*>(room.plan);
    if (room.table != dbf || room.fields != dbf->sd || room.record_length != dbf->h.record_length ||
        room.field_count != dbf->number_of_field) {
        room.table = nullptr;
        room.code = key_plan(dbf, ndx->h.expression, kKeyBuf, ndx->h.key_length, plan, nullptr, ndx->h.is_num_key != 0);
        room.table = dbf;
        room.fields = dbf->sd;
        room.record_length = dbf->h.record_length;
        room.field_count = dbf->number_of_field;
        *code = room.code;
        return room.code == 0 ? plan : nullptr;
    }
    if (room.code != 0) {
        *code = TB_FAIL(room.code, room.code == DB_ERR_NAME ? "FIELDNO" : "DMKKEY");
        return nullptr;
    }
    return plan;
}

}  // namespace

int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf) {
    if (!ndx || !dbf || !record || !keybuf) return DB_ERR_NODESC;
    int16_t code = 0;
    const KeyPlan* plan = index_plan(dbf, ndx, &code);
    if (!plan) return code;
    key_from_plan(*plan, record, keybuf);
    return 0;
}

namespace {

constexpr size_t kDateText = 8;     // YYYYMMDD

// Whether the index's expression is one date field of the table.
bool date_key(DBF* dbf, const NDX* ndx) {
    int16_t code = 0;
    const KeyPlan* plan = index_plan(dbf, ndx, &code);
    return plan && plan->plan.field_alone && plan->plan.type == expr::Type::Date;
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
    if (date) _make_num_key(text, static_cast<int16_t>(strnlen(text, kDateText)), key);
    else store_num_key(key, host::to_double(text));
    return 0;
}

bool same_key(const NDX* ndx, const char* a, const char* b) {
    int16_t len = ndx->h.key_length;
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    return std::memcmp(a, b, n < kKeyBuf ? n : kKeyBuf) == 0;
}

}  // namespace api

}  // namespace tabulo
