// A walk through the entries of a handle's open index (DBNDXSTEP): each
// step of the index engine, the entry it arrives at given with its key as
// stored and its place in the tree; and the keys the index compares, that
// of a lookup text and that of a record.
#include <cstddef>
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "api/share.h"
#include "common/buffers.h"
#include "common/error.h"
#include "index/ndx.h"

using namespace tabulo;

static_assert(sizeof(DB_NDX_ENTRY) == 116 && offsetof(DB_NDX_ENTRY, key) == 12,
              "the entry's layout is part of the interface (front ends over the C API mirror it)");

namespace {

NDX* open_index(dBASE3* db, const char* tag) {
    int n = api::index_count(db);
    for (int k = 0; k < n; ++k)
        if (db->ip[k].ndx && std::strncmp(db->ip[k].name, tag, sizeof db->ip[k].name) == 0) return db->ip[k].ndx;
    return nullptr;
}

// The entry the path of ndx stands at, with the key the step left.
void arrived(const NDX* ndx, int32_t rec_no, DB_NDX_ENTRY* out) {
    out->rec_no = rec_no;
    if (ndx->p_index >= 0 && ndx->p_index < static_cast<int16_t>(sizeof ndx->p / sizeof ndx->p[0])) {
        out->block = ndx->p[ndx->p_index].block;
        out->entry = ndx->p[ndx->p_index].index;
    }
    std::memcpy(out->key, __ndx_key, static_cast<size_t>(out->key_length));
}

// The key of a lookup text (DB_STEP_KEY) or of a record (DB_STEP_RECORD)
// into out: no read of the files.
int16_t make_key(dBASE3* db, NDX* ndx, int16_t how, const char* key, DB_NDX_ENTRY* out) {
    char made[api::kKeyBuf] = {};
    int16_t rc;
    if (how == DB_STEP_KEY) {
        // The lookup text may be longer than any key: it is read up to
        // the room of the key builder's buffer.
        char text[api::kKeyBuf] = {};
        std::strncpy(text, key, sizeof text - 1);
        rc = api::search_key(db->dbf, ndx, text, made);
    } else {
        rc = api::record_key(db->dbf, ndx, key, made);
    }
    if (rc == 0) std::memcpy(out->key, made, static_cast<size_t>(out->key_length));
    return rc;
}

}  // namespace

extern "C" TABULO_API int16_t DBNDXSTEP(dBASE3* db, const char* tag, int16_t how, const char* key, DB_NDX_ENTRY* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!db || !db->dbf || !tag || !out) return TB_FAIL(DB_ERR_NODESC, "NSTEP");
    if ((how == DB_STEP_FIND || how == DB_STEP_KEY || how == DB_STEP_RECORD) && !key)
        return TB_FAIL(DB_ERR_NODESC, "NSTEP");
    NDX* ndx = open_index(db, tag);
    if (!ndx) return TB_FAIL(DB_ERR_NAME, "NSTEP");
    // A header whose key length is no length was refused by the open; the
    // bound keeps every copy inside the entry all the same.
    int16_t length = ndx->h.key_length;
    if (length < 1 || length > static_cast<int16_t>(sizeof out->key) - 1) return TB_FAIL(DB_ERR_DEFINITION, "NSTEP");
    out->key_length = length;
    const bool on_path = ndx->p_index >= 0 && ndx->p_index < static_cast<int16_t>(sizeof ndx->p / sizeof ndx->p[0]);
    if ((how == DB_STEP_NEXT || how == DB_STEP_PRIOR) && !on_path) return TB_FAIL(DB_ERR_VALUE, "NSTEP");
    if (how == DB_STEP_KEY || how == DB_STEP_RECORD) return make_key(db, ndx, how, key, out);
    // One step of a shared handle, under the lock: what other handles
    // changed is taken first, and a walk goes on from the entry it last
    // arrived at.
    int32_t r = 0;
    int16_t rc = api::in_step(db, api::Access::read, [&]() -> int16_t {
        if (how == DB_STEP_NEXT || how == DB_STEP_PRIOR) {
            if (int16_t m = ndx_resume(ndx, how == DB_STEP_NEXT ? 1 : -1)) return m;
        }
        switch (how) {
            case DB_STEP_FIRST: return _ndx_find_first(ndx, &r);
            case DB_STEP_LAST: return _ndx_find_last(ndx, &r);
            case DB_STEP_NEXT: return _ndx_next(ndx, ndx->p[ndx->p_index].block, &r);
            case DB_STEP_PRIOR: return _ndx_prior(ndx, ndx->p[ndx->p_index].block, &r);
            case DB_STEP_FIND: {
                char wanted[api::kKeyBuf] = {};
                std::memcpy(wanted, key, static_cast<size_t>(length));
                return _ndx_find(ndx, wanted, &r);
            }
            default: return TB_FAIL(DB_ERR_VALUE, "NSTEP");
        }
    });
    if (rc == 0 || rc == DB_ERR_NOMATCH || rc == DB_ERR_ORDER) arrived(ndx, r, out);
    return rc;
}
