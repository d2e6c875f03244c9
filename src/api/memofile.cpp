// A handle's memo file as stored (DBMEMOINSPECT): its counter, its length,
// blocks written past the counter, and the memo a field's bytes name read
// whole by its block wherever the counter stands; and the counter set anew
// in a memo file alone (DBMEMOCOUNTER), which is how a stale one is mended;
// where a memo file would end a text (DBMEMOEND).
#include <cstddef>
#include <cstring>

#include "common/error.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "memo/dbt_format.h"
#include "memo/dbt_whole.h"
#include "table/dbf_memo.h"

using namespace tabulo;

static_assert(sizeof(DB_MEMO_REPORT) == 48 && offsetof(DB_MEMO_REPORT, block) == 32,
              "the report's layout is part of the interface (front ends over the C API mirror it)");

extern "C" {

TABULO_API int32_t DBMEMOEND(const char* text, int32_t length) {
    if (!text) return DB_ERR_NODESC;
    if (length < 0) return DB_ERR_VALUE;
    return static_cast<int32_t>(dbt::text_end(text, static_cast<size_t>(length)));
}

TABULO_API int16_t DBMEMOINSPECT(dBASE3* db, int16_t what, const char* field, int16_t width, char* text, int32_t size,
                                 DB_MEMO_REPORT* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!db || !db->dbf || !db->dbf->dbt || db->dbf->dbt->fd < 0 || !out) return TB_FAIL(DB_ERR_NODESC, "MINSPECT");
    if (what < DB_MEMO_FILE || what > DB_MEMO_READ || width < 0 || size < 0 || (size > 0 && !text))
        return TB_FAIL(DB_ERR_VALUE, "MINSPECT");
    if (what != DB_MEMO_FILE && !field) return TB_FAIL(DB_ERR_NODESC, "MINSPECT");
    if (text && size > 0) text[0] = '\0';
    DBT* dbt = db->dbf->dbt;
    const int64_t block_size = dbt::kBlockSize;
    out->block_size = dbt::kBlockSize;
    out->next_block = dbt->number_of_block;
    out->file_size = host::ops().size(dbt->fd);
    out->blocks_in_file = out->file_size < 0 ? 0 : (out->file_size + block_size - 1) / block_size;
    if (what == DB_MEMO_FILE) {
        out->used_past_counter = _dbt_used_past_counter(dbt);
        return 0;
    }
    out->block = dbf_memo_block(field, width);
    if (what == DB_MEMO_BLOCK || out->block < 1) return 0;
    // A block past what a 32-bit block number reaches lies past any file.
    if (out->block > INT32_MAX || out->block >= out->blocks_in_file) {
        out->marked = DB_ERR_EOF;
        out->length = DB_ERR_EOF;
        return 0;
    }
    const auto block = static_cast<int32_t>(out->block);
    out->marked = static_cast<int16_t>(_dbt_memo_marked(dbt, block));
    out->length = _dbt_get_stored(dbt, block, size > 0 ? text : nullptr, size);
    return 0;
}

TABULO_API int16_t DBMEMOCOUNTER(const char* memo, int32_t blocks) {
    if (!memo) return TB_FAIL(DB_ERR_NODESC, "MCOUNTER");
    if (blocks < 1) return TB_FAIL(DB_ERR_VALUE, "MCOUNTER");
    // Alone: a handle that has the file keeps its own counter and would
    // write it back over this one, or append where this one says is free.
    DBT* dbt = _dbt_ready(memo, DB_READWRITE | DB_DENY_ALL);
    if (!dbt) return last_error();
    dbt->number_of_block = blocks;
    dbt->update = 1;
    return _dbt_finish(dbt);
}

}  // extern "C"
