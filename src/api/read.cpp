// Reading through an index: the tag lookup that chooses the current index,
// the first and last record (DFIRST, DLAST), steps forwards and backwards
// passing over deleted records (DNEXT, DPRIOR), and the key search (DREADIDX).
// A shared handle makes each of them one step (share.h), run unlocked
// first; a walk whose index
// another handle changed meanwhile goes on from the entry it stood on.
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "api/share.h"
#include "common/text.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"

namespace tabulo::api {

namespace {

using Step = int16_t (*)(NDX*, int32_t, int32_t*);


// Makes the index named by tag the current one; -27 leaves the handle as it was.
int16_t choose_index(dBASE3* db, const char* tag) {
    for (int k = 0; k < index_count(db); ++k) {
        if (std::strcmp(db->ip[k].name, tag) == 0) {
            db->ndx_ptr = db->ip[k].ndx;
            return 0;
        }
    }
    return DB_ERR_VALUE;
}

// Reads the record an index entry names; rec_no becomes that record.
int16_t read_entry(dBASE3* db, int32_t rec_no, char* record) {
    db->rec_no = rec_no;
    return _dbf_get(db->dbf, rec_no, record);
}

// Steps through the current index until a live record, the end, or a failure.
int16_t step(dBASE3* db, char* record, Step next) {
    NDX* ndx = db->ndx_ptr;
    if (!ndx) return DB_ERR_NODESC;
    if (int16_t rc = ndx_resume(ndx, next == _ndx_next ? 1 : -1); rc != 0) return rc;
    for (bool passing = false;; passing = true) {
        // Unlocked, bytes a writer is changing may lead anywhere: passing
        // over deleted records stops as soon as the counters moved, for the
        // step to be taken again locked.
        if (passing && look_moved(db)) return DB_ERR_BUSY;
        if (ndx->p_index < 0 || ndx->p_index >= ndx::kPathLevels) return DB_ERR_DEPTH;
        int32_t rec_no = 0;
        int16_t rc = next(ndx, ndx->p[ndx->p_index].block, &rec_no);
        if (rc != 0) return rc;
        rc = read_entry(db, rec_no, record);
        if (rc != DB_ERR_DELETED) return rc;
    }
}

}  // namespace

int16_t index_step(dBASE3* db, char* record, bool forward) {
    return step(db, record, forward ? _ndx_next : _ndx_prior);
}

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

namespace {

int16_t read_first(dBASE3* db, const char* key_tag, char* record) {
    int16_t rc = choose_index(db, key_tag);
    if (rc != 0) return rc;
    int32_t rec_no = 0;
    rc = _ndx_find_first(db->ndx_ptr, &rec_no);
    if (rc != 0) return rc;
    rc = read_entry(db, rec_no, record);
    return rc == DB_ERR_DELETED ? step(db, record, _ndx_next) : rc;
}

int16_t read_last(dBASE3* db, const char* key_tag, char* record) {
    int16_t rc = choose_index(db, key_tag);
    if (rc != 0) return rc;
    int32_t rec_no = 0;
    rc = _ndx_find_last(db->ndx_ptr, &rec_no);
    if (rc != 0) return rc;
    return read_entry(db, rec_no, record);  // a deleted last record is reported, not passed over
}

int16_t read_key(dBASE3* db, const char* key_tag, char* key, char* record) {
    int16_t rc = choose_index(db, key_tag);
    if (rc != 0) return rc;
    char search[kKeyBuf];
    rc = search_key(db->dbf, db->ndx_ptr, key, search);
    if (rc != 0) return rc;
    int32_t rec_no = 0;
    int16_t found = _ndx_find(db->ndx_ptr, search, &rec_no);
    if (found != 0 && found != DB_ERR_NOMATCH) return found;
    rc = read_entry(db, rec_no, record);
    return rc != 0 ? rc : found;
}

}  // namespace

extern "C" {

TABULO_API int16_t DBREADFIRST(dBASE3* db, const char* key_tag, char* record) {
    if (!db || !key_tag || !record) return DB_ERR_NODESC;
    return in_step(db, Access::look, [&] { return read_first(db, key_tag, record); });
}

TABULO_API int16_t DBREADLAST(dBASE3* db, const char* key_tag, char* record) {
    if (!db || !key_tag || !record) return DB_ERR_NODESC;
    return in_step(db, Access::look, [&] { return read_last(db, key_tag, record); });
}

TABULO_API int16_t DBREADNEXT(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::look, [&] { return step(db, record, _ndx_next); });
}

TABULO_API int16_t DBREADPRIOR(dBASE3* db, char* record) {
    if (!db || !record) return DB_ERR_NODESC;
    return in_step(db, Access::look, [&] { return step(db, record, _ndx_prior); });
}

TABULO_API int16_t DBREADIDX(dBASE3* db, const char* key_tag, char* key, char* record) {
    if (!db || !key_tag || !key || !record) return DB_ERR_NODESC;
    return in_step(db, Access::look, [&] { return read_key(db, key_tag, key, record); });
}

}  // extern "C"
