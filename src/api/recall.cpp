// Recall of a deleted record: its index entries checked and made whole, then
// its deletion flag cleared, so that a record read live has an entry in
// every open index as one appended does.
#include "api/recall.h"

#include <cstring>

#include "api/handle.h"
#include "common/buffers.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo::api {
namespace {

// Whether ndx holds key for rec_no (*has), and for another record (*other).
int16_t find_entries(NDX* ndx, const char* key, int32_t rec_no, bool* has, bool* other) {
    *has = *other = false;
    int32_t r = 0;
    int16_t rc = _ndx_find(ndx, key, &r);
    size_t len = static_cast<size_t>(ndx->h.key_length);
    while (rc == 0 && std::memcmp(__ndx_key, key, len) == 0) {
        (r == rec_no ? *has : *other) = true;
        rc = _ndx_next(ndx, ndx->p[ndx->p_index].block, &r);
    }
    // The walk ends at a greater key, at the end of the keys, or with no
    // exact match at all: all of them answers.
    if (rc == 0 || rc == DB_ERR_NOMATCH || rc == DB_ERR_EOF || rc == DB_ERR_VALUE) return 0;
    return rc;
}

// Takes the entries of rec_no added to the indexes before `upto` out again.
int16_t take_back(dBASE3* db, const bool* added, int upto, const char* record) {
    int16_t result = 0;
    char key[kKeyBuf];
    for (int k = 0; k < upto; ++k) {
        if (!added[k]) continue;
        NDX* ndx = db->ip[k].ndx;
        if (record_key(db->dbf, ndx, record, key) != 0 || _ndx_remove(ndx, key, db->rec_no) != 0)
            result = DB_ERR_UNDO;
    }
    return result;
}

// Adds the missing entries, refusing before any change when a unique index
// holds the key for another record.
int16_t complete_entries(dBASE3* db, const char* record, bool* added) {
    bool missing[kMaxIndexes] = {};
    char key[kKeyBuf];
    for (int k = 0; k < index_count(db); ++k) {
        NDX* ndx = db->ip[k].ndx;
        bool has = false, other = false;
        int16_t rc = record_key(db->dbf, ndx, record, key);
        if (rc == 0) rc = find_entries(ndx, key, db->rec_no, &has, &other);
        if (rc != 0) return rc;
        if (!has && other && ndx->h.is_unique) return DB_ERR_DUPLICATE;
        missing[k] = !has;
    }
    for (int k = 0; k < index_count(db); ++k) {
        if (!missing[k]) continue;
        NDX* ndx = db->ip[k].ndx;
        int16_t rc = record_key(db->dbf, ndx, record, key);
        if (rc == 0) rc = _ndx_append(ndx, key, db->rec_no);
        if (rc != 0) {
            int16_t undo = take_back(db, added, k, record);
            return undo != 0 ? undo : rc;
        }
        added[k] = true;
    }
    return 0;
}

}  // namespace

int16_t recall(dBASE3* db, char* record) {
    if (!db || !record || !db->dbf) return DB_ERR_NODESC;
    if (db->rec_no < 1) return DB_ERR_BOF;
    if (int16_t rc = write_batch(db); rc != 0) return rc;
    int16_t rc = _dbf_get(db->dbf, db->rec_no, record);
    if (rc == 0) return 0;
    if (rc != DB_ERR_DELETED) return rc;
    record[0] = dbf::kLive;
    bool added[kMaxIndexes] = {};
    rc = complete_entries(db, record, added);
    if (rc != 0) return rc;
    rc = _dbf_modify(db->dbf, db->rec_no, record);
    if (rc == 0) return 0;
    int16_t undo = take_back(db, added, index_count(db), record);
    return undo != 0 ? undo : rc;
}

}  // namespace tabulo::api
