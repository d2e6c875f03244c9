// A memo read whole: the text of a memo of any length into a caller's buffer
// of a given size, for readers that the field read's 4096 bytes do not serve;
// and whether a memo ends with its mark, whatever the counter says.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// The memo beginning at block rec_no, read block by block as _dbt_read does
// (a block's text ends at its first zero byte or end mark; the memo in
// the first block holding a mark, or where the file ends) but with no limit
// on its length. The first size - 1 bytes go to out, zero-terminated
// (nothing is written when size is 0). Returns the whole text's length, or a negative code: -25 null dbt, -27
// a negative size or a null out with room, -3 or -2 a block number out of
// range, -28 a failed seek (out untouched after these), -29 a failed read or
// a text longer than INT32_MAX - 1 (out holds what was gathered).
int32_t _dbt_get_whole(DBT* dbt, int32_t rec_no, char* out, int32_t size);

// As _dbt_get_whole, wherever the counter stands: the memo bounded by the
// file alone (-2 a first block past its end), as a checking program reads
// the memos a stale counter leaves behind it.
int32_t _dbt_get_stored(DBT* dbt, int32_t rec_no, char* out, int32_t size);

// Whether the memo beginning at block rec_no, wherever the counter stands,
// ends with its end mark inside the file: 1 when it does, 0 when the file
// ends first; -25 null dbt, -3 a block below 1, -2 a block past the end of
// the file, -29 a failed read. Tells repair which blocks past a stale
// counter hold memos whole.
int32_t _dbt_memo_marked(DBT* dbt, int32_t rec_no);

}  // namespace tabulo
