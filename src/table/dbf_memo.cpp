// Memo fields: the block number a field holds, and a field read whole
// (FGETMEMO) through the memo engine.
#include "table/dbf_memo.h"

#include "common/error.h"
#include "memo/dbt_whole.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo {

namespace {

bool is_padding(char c) { return c == ' ' || c == '\0'; }

}  // namespace

int64_t dbf_memo_block(const char* field, int32_t width) {
    int32_t i = 0, end = width < dbf::kMemoWidth ? width : dbf::kMemoWidth;
    while (i < end && is_padding(field[i])) ++i;
    while (end > i && is_padding(field[end - 1])) --end;
    int64_t block = 0;
    for (; i < end; ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        block = block * 10 + (field[i] - '0');
    }
    return block;
}

int32_t _dbf_get_memo(DBF* dbf, const char* record, const char* fieldname, char* data, int32_t size) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FGETMEMO");
    int16_t offset = 0;
    int16_t i = _dbf_fieldno(dbf, fieldname, &offset);
    if (i < 0) return i;
    const STRUCT_DEF& sd = dbf->sd[i];
    if (sd.field_type != 'M') return TB_FAIL(DB_ERR_DEFINITION, "FGETMEMO");
    int64_t block = dbf_memo_block(record + offset, sd.field_length);
    if (block < 0) return TB_FAIL(DB_ERR_DEFINITION, "FGETMEMO");
    // The memo engine records no failure: its code is recorded here.
    int32_t r = _dbt_get_whole(dbf->dbt, static_cast<int32_t>(block < INT32_MAX ? block : INT32_MAX), data, size);
    return r < 0 ? TB_FAIL(static_cast<int16_t>(r), "FGETMEMO") : r;
}

}  // namespace tabulo
