// Opening, creating and closing memo files: the descriptor's birth with the
// counter of block 0 read or written, and its death with block 0 brought up
// to date. Failures here store their code in __db_error but no location.
#include <cstring>

#include "common/error.h"
#include "common/fname.h"
#include "common/le.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "memo/dbt_format.h"
#include "memo/dbt_window.h"

namespace tabulo {

namespace {

// The table's name with its own extension replaced by "DBT", so that a
// table opened as DATA.DBF has the memo file DATA.DBT. The extension is
// found as completion finds it (never in a directory's name), so the memo
// file is never the table file. stem holds TABULO_PATH_MAX + 4 bytes.
const char* memo_stem(const char* database, char* stem) {
    size_t len = std::strlen(database);
    if (len >= TABULO_PATH_MAX) return database;  // completion refuses it
    std::memcpy(stem, database, len + 1);
    std::memcpy(stem + extension_offset(stem, len), ".DBT", 5);
    return stem;
}

// Undoes _dbt_open after a later step failed; the file stays on disk.
DBT* abandon(DBT* dbt, int16_t code) {
    set_error(code);
    host::ops().close(dbt->fd);
    dbt::window_release(dbt);
    host::ops().release(dbt);
    return nullptr;
}

}  // namespace

int16_t _dbt_name(const char* database, char* name) {
    char stem[TABULO_PATH_MAX + 4];  // the name and ".DBT"
    return _make_fname(memo_stem(database, stem), "DBT", name);
}

DBT* _dbt_open(const char* database, int16_t sw) {
    const host::Ops& os = host::ops();
    auto* whole = static_cast<dbt::Opened*>(os.alloc_zero(sizeof(dbt::Opened)));
    DBT* dbt = whole ? &whole->dbt : nullptr;
    if (!dbt) {
        set_error(DB_ERR_NOMEM);
        return nullptr;
    }
    char name[TABULO_PATH_MAX];
    int16_t named = database ? _dbt_name(database, name) : int16_t{DB_ERR_NAME};
    if (set_error(named) != DB_OK) {
        os.release(dbt);
        return nullptr;
    }
    bool create = (static_cast<uint16_t>(sw) & dbt::kCreateBit) != 0;
    dbt->fd = create ? os.creat(name, dbt::kCreatePerm) : os.open(name, sw);
    whole->keeps = !create && host::denies_others_write(sw);
    if (dbt->fd < 0) {
        dbt->fd = -1;
        set_error(DB_ERR_DBT);
        os.release(dbt);
        return nullptr;
    }
    return dbt;
}

DBT* _dbt_creat(const char* database) {
    DBT* dbt = _dbt_open(database, static_cast<int16_t>(dbt::kCreateBit));
    if (!dbt) return nullptr;
    dbt->number_of_block = 1;
    if (int16_t r = set_error(_dbt_write_first_block(dbt)); r != DB_OK) return abandon(dbt, r);
    dbt->update = 1;
    return dbt;
}

DBT* _dbt_ready(const char* database, int16_t sw) {
    DBT* dbt = _dbt_open(database, sw);
    if (!dbt) return nullptr;
    // A short file gives the bytes that came: an empty one reads as 0.
    uint8_t counter[dbt::kCounterSize] = {0, 0, 0, 0};
    if (host::ops().read(dbt->fd, counter, dbt::kCounterSize) < 0) return abandon(dbt, DB_ERR_IO);
    dbt->number_of_block = load_i32(counter);
    dbt->update = 0;
    return dbt;
}

int16_t dbt_refresh(DBT* dbt) {
    const host::Ops& os = host::ops();
    uint8_t counter[dbt::kCounterSize] = {0, 0, 0, 0};
    if (os.seek(dbt->fd, 0) != 0 || os.read(dbt->fd, counter, dbt::kCounterSize) < 0) return DB_ERR_IO;
    const int32_t now = load_i32(counter);
    // Another handle appended: the file's length and its last block are no
    // longer what this open knew.
    if (now != dbt->number_of_block) {
        dbt::opened_of(dbt).sized = false;
        dbt::opened_of(dbt).appended = false;
    }
    dbt->number_of_block = now;
    return DB_OK;
}

void dbt_forget_length(DBT* dbt) {
    dbt::opened_of(dbt).sized = false;
    dbt::opened_of(dbt).appended = false;
}

int16_t _dbt_write_first_block(DBT* dbt) { return _dbt_write_counter(dbt, dbt->number_of_block); }

int16_t _dbt_write_counter(DBT* dbt, int32_t counter) {
    const host::Ops& os = host::ops();
    dbt::window_forget(dbt);
    if (os.seek(dbt->fd, 0) != 0) return DB_ERR_SEEK;
    // One transfer of the whole block: the counter, then zero bytes.
    uint8_t block[dbt::kBlockSize] = {};
    store_i32(block, counter);
    if (os.write(dbt->fd, block, dbt::kBlockSize) != dbt::kBlockSize) return DB_ERR_IO;
    return DB_OK;
}

int16_t _dbt_finish(DBT* dbt) {
    if (!dbt) return DB_ERR_NODESC;
    int16_t result = dbt->update ? _dbt_write_first_block(dbt) : int16_t{DB_OK};
    host::ops().close(dbt->fd);
    dbt::window_release(dbt);
    host::ops().release(dbt);
    return result;
}

}  // namespace tabulo
