// The public face of the key-expression evaluator: DBKEYCHECK tells what an
// expression gives over a handle's table, DBKEYMAKE makes its key from a
// record, both through the key builder every index of the library uses;
// DBKEYTYPECHECK tells which key types and lengths an index takes.
#include <cstddef>
#include <cstring>

#include "api/keys.h"
#include "common/error.h"
#include "index/ndx_format.h"

static_assert(sizeof(DBKEYINFO) == 166 && offsetof(DBKEYINFO, fields) == 6 && offsetof(DBKEYINFO, problem) == 70,
              "DBKEYINFO's layout is part of the interface (the Python package mirrors it)");

namespace tabulo {
namespace {

void describe(const KeyShape& shape, const expr::Plan& plan, DBKEYINFO* info) {
    info->key_type = shape.type;
    info->key_length = shape.length;
    info->field_count = plan.fields;
    for (int i = 0; i < plan.fields; ++i) info->fields[i] = plan.field[i];
}

}  // namespace
}  // namespace tabulo

TABULO_API int16_t DBKEYCHECK(dBASE3* db, const char* expression, DBKEYINFO* info) {
    using namespace tabulo;
    // Cleared ahead of the checks, so that the caller finds zeros after a refusal for a missing
    // handle or expression.
    if (info) std::memset(info, 0, sizeof *info);
    if (!db || !db->dbf || !expression) return DB_ERR_NODESC;
    // The pair starts at -1 because 0 is a valid field number; the test below takes 0 or more as a
    // pair that was set.
    expr::Problem why{{}, {-1, -1}};
    KeyShape shape{};
    int16_t rc = key_shape(db->dbf, expression, &shape, &why);
    // Without info the caller wants the verdict alone, and the expression has been judged in full
    // by now.
    if (!info) return rc;
    if (rc != 0) {
        std::memcpy(info->problem, why.text, sizeof info->problem);
        info->problem[sizeof info->problem - 1] = '\0';
        // After a failure the field list holds just the two clashing fields, not those the
        // expression uses.
        if (why.twice[0] >= 0) {
            info->field_count = 2;
            info->fields[0] = why.twice[0];
            info->fields[1] = why.twice[1];
        }
        return rc;
    }
    // The shape carries type and length but no fields; the plan is made for its field list.
    KeyPlan plan;
    key_plan(db->dbf, expression, kKeyBufferSize, 0, &plan);
    describe(shape, plan.plan, info);
    return 0;
}

TABULO_API int16_t DBKEYTYPECHECK(char type, int32_t length, char* why, int32_t size) {
    // A null why is accepted with size 0, for a caller that wants only the code.
    if (size < 0 || (!why && size > 0)) return DB_ERR_VALUE;
    return tabulo::ndx::key_type_check(type, length, why, size);
}

TABULO_API int16_t DBKEYMAKE(dBASE3* db, const char* expression, const char* record, int16_t key_length, char* key,
                             int16_t size) {
    using namespace tabulo;
    if (!db || !db->dbf || !expression || !record || !key) return DB_ERR_NODESC;
    if (key_length < 0 || size < 1) return DB_ERR_VALUE;
    KeyShape shape{};
    // Length 0 asks for the expression's own length, which must be known before the buffer is
    // measured against it.
    if (key_length == 0) {
        if (int16_t rc = key_shape(db->dbf, expression, &shape)) return rc;
        key_length = shape.length;
    }
    // The buffer needs one byte beyond the key: a key of 10 is refused with size 10 and taken with
    // 11.
    if (size <= key_length) return DB_ERR_VALUE;
    KeyPlan plan;
    // The plan is bounded by the key's length plus one, not by the caller's size: for a key of 10
    // it gets 11, even when the buffer has 100.
    if (int16_t rc = key_plan(db->dbf, expression, static_cast<size_t>(key_length) + 1, key_length, &plan)) return rc;
    key_from_plan(plan, record, key);
    // Success gives the length used, not 0 as in DBKEYCHECK, so a caller that passed 0 learns it
    // here.
    return key_length;
}
