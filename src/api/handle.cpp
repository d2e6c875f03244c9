// The database handle: opening a table with its indexes (DSOPEN), creating
// them (DCREAT), building new indexes over a table (DCRTNDX), closing
// (DCLOSE), flushing the index caches (DFLUSH), record length, error number.
// A batch of appends (DBBATCH) is written before a checkpoint or the close.
#include <cstring>

#include "api/build.h"
#include "api/handle.h"
#include "api/keys.h"
#include "api/share.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"

namespace tabulo::api {

namespace {

constexpr uint16_t kCreateBit = 0x8000;
constexpr size_t kNameBuf = sizeof(DBF::path_of_dbf) + kTagMax + 1;  // directory, tag, zero

bool text_within(const char* s, size_t max) { return s && std::strlen(s) <= max; }

// A refused open or creation: the code goes to __db_error.
dBASE3* refuse(int16_t code) {
    set_error(code);
    return nullptr;
}

// Ends a failed open or creation: what was opened is closed, the handle
// released; __db_error holds the code of the layer that failed.
dBASE3* abandon(dBASE3* db, int opened) {
    db->key_su = static_cast<int16_t>(opened);
    close_files(db);
    host::ops().release(db);
    return nullptr;
}

// Opens (create false) or creates every index of the list into db. An
// eighth entry, once reached, closes what was opened (files created stay on
// disk) and stores -30 without a module.
bool attach_indexes(dBASE3* db, const char* const* key_buf, int count, int16_t cntl, bool create) {
    for (int k = 0; k < count; ++k) {
        if (k == kMaxIndexes) {
            abandon(db, k);
            set_error(DB_ERR_TOOMANY);
            return false;
        }
        const char* const* entry = key_buf + 3 * k;
        char name[kNameBuf];
        index_file_name(db->dbf, entry[0], name, sizeof name);
        std::memcpy(db->ip[k].name, entry[0], std::strlen(entry[0]) + 1);
        db->ip[k].ndx = create ? create_index(db->dbf, name, entry[1], entry[2]) : _ndx_ready(name, cntl);
        if (!db->ip[k].ndx) {
            abandon(db, k);
            return false;
        }
    }
    db->key_su = static_cast<int16_t>(count);
    return true;
}

int16_t checkpoint(dBASE3* db, bool deferred, bool closing) {
    // The records first, so that the count the header gets is on disk. At
    // the close, a batch not written is taken back and the rest goes on.
    if (int16_t rc = write_batch(db); rc != 0 && !closing) return rc;
    // Then the blocks held since the last checkpoint, as a step's writes.
    if (deferred) {
        if (int16_t rc = defer_write(db); rc != 0) return rc;
    }
    // The table's count before the indexes' clean headers: an index a kill
    // leaves between the two is still marked, and refused at its next open;
    // one whose mark is cleared never names a record past the count on disk.
    if (int16_t rc = dbf_checkpoint(db->dbf); rc != 0) return rc;
    hold_marks(db);
    for (int k = 0; k < index_count(db); ++k) {
        int16_t rc = ndx_checkpoint(db->ip[k].ndx);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int16_t flush_files(dBASE3* db, bool closing) {
    const bool deferred = defers(db);
    if (deferred) {
        if (int16_t rc = defer_lock(db, closing); rc != 0) return rc;
    }
    int16_t rc = checkpoint(db, deferred, closing);
    if (deferred) step_release(db);
    return rc;
}

namespace {

// A shared handle that could not have the step lock at its close writes no
// header: one written now would take back what others wrote since.
void forget_headers(dBASE3* db) {
    if (db->dbf) db->dbf->update = 0;
    for (int k = 0; k < index_count(db); ++k)
        if (db->ip[k].ndx) db->ip[k].ndx->update = 0;
}

}  // namespace

dBASE3* new_handle() {
    auto* handle = static_cast<Handle*>(host::ops().alloc_zero(sizeof(Handle)));
    return handle ? &handle->db : nullptr;
}

void close_handle(dBASE3* db) {
    // A transaction not committed leaves nothing.
    if (in_transaction(db)) DBROLLBACK(db);
    // A shared handle closes in a step of its own: the headers it writes
    // then carry what other handles wrote. Without the lock it writes no
    // header, and its marks stay for the next open to judge.
    if (shares(db)) {
        if (step_begin(db, Access::write, true) == 0) {
            step_write(db);
        } else {
            forget_headers(db);
        }
    }
    // A batch that cannot be written is taken back, unreported here, as the
    // close reports nothing: NDXFLUSH() and DBBATCH(db, 0) tell. The blocks
    // a writer denying others write holds go out in its last checkpoint.
    // Not written, it is tried once more (it left the files as the last
    // checkpoint did, and the handle holding all); failing again, it leaves
    // the indexes marked, as they are on disk, for their next open to refuse.
    if (defers(db) && flush_files(db, true) != 0 && flush_files(db, true) != 0) {
        for (int k = 0; k < index_count(db); ++k) marks_held(db) = static_cast<uint8_t>(marks_held(db) | (1u << k));
    }
    write_batch(db);
    close_files(db);  // closing the table gives the step lock up
}

NDX* create_index(DBF* dbf, const char* file, const char* iexpr, const char* type) {
    char fitted[kKeyTypeSize];
    if (int16_t rc = fit_key_type(dbf, iexpr, type, fitted)) {
        set_error(rc);
        return nullptr;
    }
    return _ndx_creat(file, iexpr, fitted);
}

int16_t build_indexes(DBF* dbf, const char* const* key_buf, int count, char* scan) {
    int16_t result = 0;
    for (int k = 0; k < count; ++k) {
        const char* const* entry = key_buf + 3 * k;
        char name[kNameBuf];
        index_file_name(dbf, entry[0], name, sizeof name);
        // An expression or key type refused leaves this entry unbuilt only.
        char fitted[kKeyTypeSize];
        result = fit_key_type(dbf, entry[1], entry[2], fitted);
        if (result != 0) continue;
        NDX* ndx = _ndx_creat(name, entry[1], fitted);
        if (!ndx) return last_error();
        result = build_index(dbf, ndx, scan);
        // Closing writes the new index's cached blocks: a complete build
        // whose blocks did not reach the disk is not a success.
        int16_t closed = _ndx_finish(ndx);
        if (result == 0) result = closed;
    }
    return result;
}

int16_t check_index_list(const char* const* key_buf, bool need_key) {
    if (!key_buf) return 0;
    int count = 0;
    for (const char* const* entry = key_buf; entry[0]; entry += 3) {
        if (!text_within(entry[0], kTagMax)) return DB_ERR_DEFINITION;
        if (need_key && (!text_within(entry[1], kExprMax) || !text_within(entry[2], kTypeMax)))
            return DB_ERR_DEFINITION;
        if (count < INT16_MAX) ++count;
    }
    return static_cast<int16_t>(count);
}

void index_file_name(const DBF* dbf, const char* tag, char* out, size_t out_size) {
    size_t dir = strnlen(dbf->path_of_dbf, sizeof dbf->path_of_dbf);
    size_t tag_len = strnlen(tag, kTagMax);
    if (dir + tag_len + 1 > out_size) {  // out is smaller than a directory and a tag
        out[0] = '\0';
        return;
    }
    std::memcpy(out, dbf->path_of_dbf, dir);
    std::memcpy(out + dir, tag, tag_len);
    out[dir + tag_len] = '\0';
}

int index_count(const dBASE3* db) {
    int n = db->key_su;
    return n < 0 ? 0 : (n > kMaxIndexes ? kMaxIndexes : n);
}

int16_t mark_moving_keys(DBF* dbf, const NDX_PTR* ip, int count, const char* from, const char* to) {
    for (int k = 0; k < count; ++k) {
        NDX* ndx = ip[k].ndx;
        if (!ndx) continue;
        if (from) {
            char old_key[kKeyBuf], new_key[kKeyBuf];
            if (record_key(dbf, ndx, from, old_key) == 0 && record_key(dbf, ndx, to, new_key) == 0 &&
                same_key(ndx, old_key, new_key))
                continue;
        }
        if (int16_t rc = ndx::mark_changing(ndx); rc != 0) return rc;
    }
    return 0;
}

int16_t keys_can_be_made(DBF* dbf, const NDX_PTR* ip, int count, const char* record) {
    char key[kKeyBuf];
    for (int k = 0; k < count; ++k)
        if (ip[k].ndx)
            if (int16_t rc = record_key(dbf, ip[k].ndx, record, key); rc != 0) return rc;
    return 0;
}

int16_t mark_rewritten_keys(DBF* dbf, const NDX_PTR* ip, int count, int32_t rec_no, const char* to) {
    if (count <= 0 || !dbf || dbf->h.record_length < 1) return 0;
    auto* from = static_cast<char*>(host::ops().alloc(static_cast<size_t>(dbf->h.record_length)));
    if (!from) return DB_ERR_NOMEM;
    int16_t rc = _dbf_get(dbf, rec_no, from);
    rc = rc == 0 || rc == DB_ERR_DELETED ? mark_moving_keys(dbf, ip, count, from, to) : int16_t{0};
    host::ops().release(from);
    return rc;
}

void close_files(dBASE3* db) {
    hold_marks(db);
    // Closing the table gives its step lock up: a shared handle writes its
    // indexes' headers first, while no other writer can be between steps
    // they would undo.
    const bool indexes_first = shares(db);
    if (!indexes_first && db->dbf) _dbf_finish(db->dbf);
    for (int k = 0; k < index_count(db); ++k) {
        if (db->ip[k].ndx) _ndx_finish(db->ip[k].ndx);
        db->ip[k].ndx = nullptr;
    }
    if (indexes_first) _dbf_finish(db->dbf);
    db->dbf = nullptr;
    db->key_su = 0;
    db->ndx_ptr = nullptr;
}

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API dBASE3* DBSOPEN(const char* database, const char* const* key_buf, int16_t cntl) {
    if (!database) return refuse(DB_ERR_NODESC);
    // The creation bit would empty the table and its indexes.
    if (static_cast<uint16_t>(cntl) & kCreateBit) return refuse(TB_FAIL(DB_ERR_DBF, "DSOPEN"));
    int16_t count = check_index_list(key_buf, false);
    if (count < 0) return refuse(TB_FAIL(count, "DSOPEN"));

    dBASE3* db = new_handle();
    if (!db) return nullptr;
    db->dbf = _dbf_ready(database, cntl);
    if (!db->dbf) return abandon(db, 0);
    if (!attach_indexes(db, key_buf, count, cntl, false)) return nullptr;
    return db;
}

TABULO_API dBASE3* DBCREAT(const char* database, const char* const* fields, const char* const* key_buf) {
    if (!database || !fields) return refuse(DB_ERR_NODESC);
    int16_t count = check_index_list(key_buf, true);
    if (count < 0) return refuse(TB_FAIL(count, "DCREAT"));

    dBASE3* db = new_handle();
    if (!db) return nullptr;
    db->dbf = _dbf_creat(database, fields);
    if (!db->dbf) return abandon(db, 0);
    if (!attach_indexes(db, key_buf, count, 0, true)) return nullptr;
    return db;
}

TABULO_API int16_t DBCREATNDX(const char* database, const char* const* key_buf, char* record) {
    if (!database || !record) return DB_ERR_NODESC;
    int16_t count = check_index_list(key_buf, true);
    if (count < 0) return TB_FAIL(count, "DCRTNDX");
    DBF* dbf = _dbf_ready(database, DB_READWRITE);
    if (!dbf) return last_error();
    int16_t result = build_indexes(dbf, key_buf, count, record);
    _dbf_finish(dbf);
    return result;
}

TABULO_API void DBCLOSE(dBASE3* db) {
    if (!db) return;
    close_handle(db);
    host::ops().release(db);
}

TABULO_API int16_t NDXFLUSH(dBASE3* db) {
    if (!db) return DB_ERR_NODESC;
    // A checkpoint would write a transaction's changes before its commit.
    if (in_transaction(db)) return DB_ERR_VALUE;
    return in_step(db, Access::write, [&] { return flush_files(db); });
}
TABULO_API int16_t DBRECLEN(dBASE3* db) {
    if (!db) return DB_ERR_NODESC;
    return _dbf_reclen(db->dbf);
}

TABULO_API int16_t DBERRORNO(void) { return last_error(); }

}  // extern "C"
