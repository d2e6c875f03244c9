// A memo field read whole (FGETMEMO): the block number the field holds, and
// the memo engine's whole read from there.
#include "table/dbf_memo.h"

#include "common/error.h"
#include "host/host.h"
#include "memo/dbt_whole.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo {

int32_t _dbf_get_memo(DBF* dbf, const char* record, const char* fieldname, char* data, int32_t size) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FGETMEMO");
    int16_t offset = 0;
    int16_t i = _dbf_fieldno(dbf, fieldname, &offset);
    if (i < 0) return i;
    const STRUCT_DEF& sd = dbf->sd[i];
    if (sd.field_type != 'M') return TB_FAIL(DB_ERR_DEFINITION, "FGETMEMO");
    // The block number in decimal, as the field read takes it: ten
    // characters at most, blanks (block 0, refused with -3) when narrower.
    char digits[dbf::kMemoWidth + 1];
    for (int32_t k = 0; k < dbf::kMemoWidth; ++k) digits[k] = k < sd.field_length ? record[offset + k] : ' ';
    digits[dbf::kMemoWidth] = '\0';
    // The memo engine records no failure: its code is recorded here.
    int32_t r = _dbt_get_whole(dbf->dbt, host::to_long(digits), data, size);
    return r < 0 ? TB_FAIL(static_cast<int16_t>(r), "FGETMEMO") : r;
}

}  // namespace tabulo
