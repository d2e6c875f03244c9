// The memo engine: memo files (.DBT) beside tables with memo fields. Memos
// are only ever appended; a memo is named by its first block number. Results
// are 0 or a negative code of <tabulo/tabulo.h>; only opening and creating
// store a code in __db_error. The memo engine records no failure location.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// ---- Opening, creating, closing (dbt_open.cpp). -----------------------------
// The memo file of the table `database` (its directory and base name with
// "DBT", whatever extension `database` carries). sw with bit 0x8000 creates
// (or empties) the file, otherwise sw is the host open mode. Stores -13,
// -92 or the file-name code in __db_error (0 on success); null on failure.
DBT* _dbt_open(const char* database, int16_t sw);
// The name of the memo file of the table `database`, as _dbt_open names it,
// into name (TABULO_PATH_MAX bytes): 0 or the file-name code.
int16_t _dbt_name(const char* database, char* name);
// A new memo file holding block 0 alone (counter 1). Null on failure, with
// the code in __db_error; the file stays on disk.
DBT* _dbt_creat(const char* database);
// Opens an existing memo file and reads its counter (a short file gives the
// bytes that came, 0 for an empty one). Null with -24 when the read fails.
DBT* _dbt_ready(const char* database, int16_t sw);
// Rewrites block 0 when a memo was written, closes and releases in every
// case but a null dbt (-25). Returns the block 0 write's result.
int16_t _dbt_finish(DBT* dbt);
// Takes the counter as the file has it now (another handle may have
// appended memos): 0, or -24 when it cannot be read.
int16_t dbt_refresh(DBT* dbt);
// The file was cut or grown behind the appends' back (a rolled back
// transaction): its length and last block are asked again.
void dbt_forget_length(DBT* dbt);
// Block 0 from number_of_block: counter, then zero bytes. 0, -28 or -24.
int16_t _dbt_write_first_block(DBT* dbt);
// Block 0 holding the counter given, which number_of_block does not take.
// 0, -28 or -24.
int16_t _dbt_write_counter(DBT* dbt, int32_t counter);

// ---- Memos (dbt_memo.cpp). ----------------------------------------------------
// Positions the file at block rec_no: -3 below 1, -2 at or past the counter,
// -28 when the seek fails.
int16_t _dbt_seek(DBT* dbt, int32_t rec_no);
// The memo from the current position into record (4097 bytes): its text up
// to the end mark (a block holding a mark after zero bytes ends it too), at
// most 4096 bytes, zero-terminated. A file ending first
// ends the text there (0); a failed read gives -29.
int16_t _dbt_read(DBT* dbt, char* record);
// Writes the text at the current position as whole blocks, the two end
// marks and zero fill. Returns the number of blocks written, or -24.
int32_t _dbt_write(DBT* dbt, const char* record);
// The memo beginning at block rec_no into record (left untouched when the
// block is out of range). -25 for a null dbt.
int16_t _dbt_get(DBT* dbt, int32_t rec_no, char* record);
// Stores the text as a new memo at the end of the file, the counter in
// block 0 written first (the file grown first to the end of a memo of
// several blocks); the last block is read back before the first append of
// an open only. A memo in that block running on without its end mark
// (another program's file cut short) is ended first: the two marks after
// its text, or, with no room left in its block, a block of marks alone
// that the new memo follows. Returns its first block number (1 or more), or a
// negative code. After a failure the counter is unchanged, on disk too: a
// failed memo write is undone (the file cut back to its length), and only
// when the undo fails as well does the counter cover what the write left.
// Until this open has written a memo, the counter is the file's: refused
// with -29, nothing written, when its block lies more than one block past
// the end of the file, or when the file holds a memo past it
// (_dbt_used_past_counter); -24 when the file's size cannot be had.
int32_t _dbt_append(DBT* dbt, const char* record);
// Whether the file holds a memo past its counter: 1 when any block from the
// one the counter names to the end holds a nonzero byte (records may name
// it: a writer that kept its counter in memory was killed), 0 when there
// are none or all are zero (a killed append grows the file with zero
// blocks first); -28 or -24. Under a
// counter below 1 the block looked at is block 1, the first after the header.
int16_t _dbt_used_past_counter(DBT* dbt);

}  // namespace tabulo
