// A memo field read whole: the field's memo of any length into a caller's
// buffer of a given size, beside the field read of dbf.h, which stops at
// 4096 bytes.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// The memo that the M field fieldname of record names, as _dbt_get_whole
// reads it: its first size - 1 bytes into data, zero-terminated, and its
// whole length as the result. -25 null dbf or no memo file, -14 no such
// field, -29 a field that is not M (module FGETMEMO), and the memo engine's
// codes (-3 for a blank field).
int32_t _dbf_get_memo(DBF* dbf, const char* record, const char* fieldname, char* data, int32_t size);

}  // namespace tabulo
