// Memo fields: the one reading of the block number a field holds (for the
// field reads, the tool and its check alike), and a memo field read whole:
// the field's memo of any length into a caller's buffer of a given size,
// beside the field read of dbf.h, which stops at 4096 bytes.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// The block number in a memo field of width bytes (of which the first 10
// are read): 1 to 10 decimal digits with blanks (or NUL bytes, as some
// programs leave an empty field) on either side. 0 for a field of blanks or zeros, which names no memo; -1
// for one that is no block number ("1e0", "-5", "12 3").
int64_t dbf_memo_block(const char* field, int32_t width);

// The memo that the M field fieldname of record names, as _dbt_get_whole
// reads it: its first size - 1 bytes into data, zero-terminated, and its
// whole length as the result. -25 null dbf or no memo file, -14 no such
// field, -29 a field that is not M (module FGETMEMO), and the memo engine's
// codes (-3 for a blank field); -29 for a field that is no block number.
int32_t _dbf_get_memo(DBF* dbf, const char* record, const char* fieldname, char* data, int32_t size);

}  // namespace tabulo
