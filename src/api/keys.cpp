// The key builder (module DMKKEY): a key expression parsed against the table
// by the expression evaluator (expr/), its value for a record fitted to the
// index's key length, a zero byte after.
#include "api/keys.h"
#include "api/handle.h"

#include <cstring>

#include "common/error.h"
#include "common/text.h"
#include "table/dbf.h"

namespace tabulo {

namespace {

constexpr size_t kExpressionMax = 100;  // the index header's expression field

}  // namespace

int16_t key_plan(DBF* dbf, const char* iexpr, size_t keybuf_size, int16_t key_length, KeyPlan* plan,
                 expr::Problem* why) {
    if (!dbf || !iexpr || !plan || keybuf_size == 0) return DB_ERR_NODESC;
    // An expression read from a file need not be terminated.
    size_t len = strnlen(iexpr, kExpressionMax);
    plan->cap = keybuf_size - 1;
    size_t want = key_length > 0 ? static_cast<size_t>(key_length) : 0;
    plan->want = want > plan->cap ? plan->cap : want;
    int16_t rc = expr::compile(dbf, iexpr, len, &plan->plan, why);
    if (rc == DB_ERR_NAME) return TB_FAIL(rc, "FIELDNO");
    return rc < 0 ? TB_FAIL(rc, "DMKKEY") : int16_t{0};
}

void key_from_plan(const KeyPlan& plan, const char* record, char* keybuf) {
    char key[expr::kMaxKey];
    size_t n = expr::make_key(plan.plan, record, key);
    if (n > plan.cap) n = plan.cap;
    std::memcpy(keybuf, key, n);
    if (n < plan.want) {
        std::memset(keybuf + n, ' ', plan.want - n);
        n = plan.want;
    }
    keybuf[n] = '\0';
}

int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length) {
    if (!dbf || !iexpr || !record || !keybuf || keybuf_size == 0) return DB_ERR_NODESC;
    KeyPlan plan;
    if (int16_t rc = key_plan(dbf, iexpr, keybuf_size, key_length, &plan)) return rc;
    key_from_plan(plan, record, keybuf);
    return 0;
}

namespace api {

int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf) {
    if (!ndx) return DB_ERR_NODESC;
    return db_make_key(dbf, ndx->h.expression, record, keybuf, kKeyBuf, ndx->h.key_length);
}

bool same_key(const NDX* ndx, const char* a, const char* b) {
    int16_t len = ndx->h.key_length;
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    return std::memcmp(a, b, n < kKeyBuf ? n : kKeyBuf) == 0;
}

}  // namespace api

}  // namespace tabulo
