// Writing through a handle, every open index kept in step: appending with
// rollback (DWRITE), changing the current record with rollback (DMODIFY),
// rewriting it (DREWRITE), marking it deleted (DDELETE, DERASE). While a
// batch gathers appends (DBBATCH), a full one is written by the append that
// filled it, and every other write writes it first. An index that a change
// of the record moves a key in is marked before the record is written, not
// only before its own first change: its changes wait in the cache, the
// record does not. A shared handle makes each call one step (share.h).
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "api/share.h"
#include "host/host.h"
#include "index/ndx.h"
#include "table/dbf.h"

namespace tabulo::api {

int16_t remove_key(dBASE3* db, int k, const char* record, int32_t rec_no) {
    char key[kKeyBuf];
    NDX* ndx = db->ip[k].ndx;
    int16_t rc = record_key(db->dbf, ndx, record, key);
    return rc == 0 ? _ndx_remove(ndx, key, rec_no) : rc;
}

int16_t remove_keys(dBASE3* db, int count, const char* record, int32_t rec_no) {
    for (int j = 0; j < count; ++j)
        if (int16_t rc = remove_key(db, j, record, rec_no); rc != 0) return rc;
    return 0;
}

namespace {

// Moves the entry of rec_no in one index from the key of `from` to the key
// of `to`. Returns 0, or the code of the step that failed (*stage: 0 the
// keys could not be made, 1 the removal failed, 2 the addition failed).
int16_t move_key(DBF* dbf, NDX* ndx, const char* from, const char* to, int32_t rec_no, int* stage) {
    char old_key[kKeyBuf], new_key[kKeyBuf];
    *stage = 0;
    int16_t rc = record_key(dbf, ndx, to, new_key);
    if (rc == 0) rc = record_key(dbf, ndx, from, old_key);
    if (rc != 0) return rc;
    if (same_key(ndx, old_key, new_key)) return 0;
    *stage = 1;
    rc = _ndx_remove(ndx, old_key, rec_no);
    if (rc != 0) return rc;
    *stage = 2;
    return _ndx_append(ndx, new_key, rec_no);
}

// Undoes the key moves of the indexes before `failed` and writes the old
// record back. code, or -90 when a key could not be made again, an old key
// could not go back, or the old record could not be written back.
int16_t undo_modify(dBASE3* db, int failed, const char* old_rec, const char* new_rec, int16_t code) {
    int16_t result = code;
    for (int j = 0; j < failed; ++j) {
        NDX* ndx = db->ip[j].ndx;
        char old_key[kKeyBuf], new_key[kKeyBuf];
        if (record_key(db->dbf, ndx, new_rec, new_key) != 0 || record_key(db->dbf, ndx, old_rec, old_key) != 0) {
            result = DB_ERR_UNDO;
            break;
        }
        if (same_key(ndx, old_key, new_key)) continue;
        // The old key goes back also when the new one could not be taken
        // out, and the rollback goes on with the other indexes; an old key
        // that cannot go back (a split that cannot write its block) leaves
        // this index without the record, which the result must say.
        _ndx_remove(ndx, new_key, db->rec_no);
        if (_ndx_append(ndx, old_key, db->rec_no) != 0) result = DB_ERR_UNDO;
    }
    if (_dbf_modify(db->dbf, db->rec_no, old_rec) != 0) result = DB_ERR_UNDO;
    return result;
}

// The key changes of a modification, index by index, with their undo.
int16_t modify_indexes(dBASE3* db, const char* old_rec, const char* new_rec) {
    for (int k = 0; k < index_count(db); ++k) {
        NDX* ndx = db->ip[k].ndx;
        int stage = 0;
        int16_t rc = move_key(db->dbf, ndx, old_rec, new_rec, db->rec_no, &stage);
        if (rc == 0) continue;
        if (stage == 2) {
            // The old key is out and the new one was refused (a unique
            // index, or a split that could not write its block): the old
            // key goes back; without it the table and this index can no
            // longer be brought to agree.
            char old_key[kKeyBuf];
            int16_t back = record_key(db->dbf, ndx, old_rec, old_key);
            if (back == 0) back = _ndx_append(ndx, old_key, db->rec_no);
            if (back != 0) return DB_ERR_UNDO;
        }
        return undo_modify(db, k, old_rec, new_rec, rc);
    }
    return 0;
}

int16_t modify_record(dBASE3* db, char* new_rec) {
    if (int16_t rc = write_batch(db); rc != 0) return rc;
    // The copy is sized from the table, never from the caller's buffer.
    size_t length = static_cast<uint16_t>(db->dbf->h.record_length);
    auto* old_rec = static_cast<char*>(host::ops().alloc(length ? length : 1));
    if (!old_rec) return DB_ERR_NOMEM;

    int16_t rc = _dbf_get(db->dbf, db->rec_no, old_rec);
    if (rc == 0) rc = mark_moving_keys(db->dbf, db->ip, index_count(db), old_rec, new_rec);
    if (rc == 0) rc = _dbf_modify(db->dbf, db->rec_no, new_rec);
    if (rc == 0) rc = modify_indexes(db, old_rec, new_rec);
    host::ops().release(old_rec);
    return rc;
}

int16_t rewrite_record(dBASE3* db, char* record) {
    if (int16_t rc = write_batch(db); rc != 0) return rc;
    // No index changes, but one whose key differs from the new contents' no
    // longer agrees with the table: a kill before the close must leave it
    // marked.
    if (int16_t rc = mark_rewritten_keys(db->dbf, db->ip, index_count(db), db->rec_no, record); rc != 0) return rc;
    return _dbf_modify(db->dbf, db->rec_no, record);
}

int16_t delete_record(dBASE3* db, char* record) {
    if (int16_t rc = write_batch(db); rc != 0) return rc;
    int16_t rc = _dbf_get(db->dbf, db->rec_no, record);
    if (rc != 0) return rc;
    return _dbf_remove(db->dbf, db->rec_no, record);
}

int16_t erase_record(dBASE3* db, char* record) {
    if (int16_t rc = write_batch(db); rc != 0) return rc;
    int16_t rc = _dbf_get(db->dbf, db->rec_no, record);
    // An index that cannot make the key refuses before any entry is removed,
    // so that the record, still live, stays in every index.
    if (rc == 0) rc = keys_can_be_made(db->dbf, db->ip, index_count(db), record);
    if (rc == 0) rc = mark_moving_keys(db->dbf, db->ip, index_count(db), nullptr, record);
    if (rc != 0) return rc;
    // The indexes handled before a failure keep the removal.
    rc = remove_keys(db, index_count(db), record, db->rec_no);
    if (rc != 0) return rc;
    return _dbf_remove(db->dbf, db->rec_no, record);
}

}  // namespace

int16_t append_record(dBASE3* db, char* record, int* refused) {
    if (refused) *refused = -1;
    int16_t rc = mark_moving_keys(db->dbf, db->ip, index_count(db), nullptr, record);
    if (rc == 0) rc = _dbf_append(db->dbf, record);
    if (rc != 0) return rc;
    int32_t rec_no = db->dbf->h.number_of_record;

    char key[kKeyBuf];
    int k = 0;
    for (; k < index_count(db); ++k) {
        NDX* ndx = db->ip[k].ndx;
        rc = record_key(db->dbf, ndx, record, key);
        if (rc == 0) rc = _ndx_append(ndx, key, rec_no);
        if (rc != 0) break;
    }
    if (rc == 0) return dbf_batch_full(db->dbf) ? write_batch(db) : int16_t{0};
    if (refused) *refused = k;

    // Rollback: the key leaves the indexes that took it, and the table takes
    // the record back (count and file). The first failure of the rollback is
    // the result, else the index's code.
    int16_t undo = remove_keys(db, k, record, rec_no);
    int16_t cut = dbf_undo_append(db->dbf);
    return undo != 0 ? undo : cut != 0 ? cut : rc;
}

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int16_t DBWRITE(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::write, [&] { return append_record(db, record, nullptr); });
}

TABULO_API int16_t DBMODIFY(dBASE3* db, char* new_rec) {
    if (!db || !new_rec || !db->dbf) return DB_ERR_NODESC;
    return in_step(db, Access::write, [&] { return modify_record(db, new_rec); });
}

TABULO_API int16_t DBREWRITE(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::write, [&] { return rewrite_record(db, record); });
}

TABULO_API int16_t DBDELETE(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::write, [&] { return delete_record(db, record); });
}

TABULO_API int16_t DBERASE(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::write, [&] { return erase_record(db, record); });
}

}  // extern "C"
