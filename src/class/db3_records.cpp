// DB3 records: reading through an index into the object's buffer, and
// writing the buffer back while every open index is kept in step, with the
// undo of a refused change (module DB3_1).
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "class/db3_util.h"
#include "common/error.h"
#include "common/text.h"
#include "host/host.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

using namespace tabulo;
using namespace tabulo::db3;

namespace {

constexpr char kModule[] = "DB3_1";

// Makes the index named tag the current one: 0, or -27 with nothing changed.
int16_t find_tag(DB3& db, const char* tag) {
    for (int16_t k = 0; k < db.key_su; ++k) {
        if (std::strcmp(tag, db.ip[k].name) == 0) {
            db.np = k;
            return 0;
        }
    }
    return DB_ERR_VALUE;
}

// A step through the current index to the next live record.
int16_t step(DB3& db, bool forward) {
    if (!db.dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (db.np < 0) return DB_ERR_NODESC;  // no tag lookup has succeeded yet
    NDX* ndx = db.ip[db.np].ndx;
    for (;;) {
        int32_t block = ndx->p[ndx->p_index].block;
        int16_t rc = forward ? _ndx_next(ndx, block, &db.rec_no) : _ndx_prior(ndx, block, &db.rec_no);
        if (rc) return rc;
        rc = _dbf_get(db.dbf, db.rec_no, db.record);
        if (rc != DB_ERR_DELETED) return rc;
    }
}

// Write's undo after index k refused the new record `number` with code rc:
// the keys of the indexes before k come out again and the table takes the
// record back (count and file). The result is rc, or the code of the first
// step of the undo that failed.
int16_t take_back(DB3& db, int16_t k, int32_t number, int16_t rc) {
    char key[kKeySize];
    int16_t undo = 0;
    for (int16_t j = 0; j < k && !undo; ++j) {
        undo = api::record_key(db.dbf, db.ip[j].ndx, db.record, key);
        if (!undo) undo = _ndx_remove(db.ip[j].ndx, key, number);
    }
    int16_t cut = dbf_undo_append(db.dbf);
    return undo ? undo : cut ? cut : rc;
}

// Moves the entry of record rec_no in index k from its key in old to its key
// in the buffer. A refused new key (-5, or a split that could not write its
// block) is answered by putting the old one back; *lost tells that this
// failed (-90, the index holds neither key).
int16_t move_key(DB3& db, int16_t k, const char* old, bool* lost) {
    NDX* ndx = db.ip[k].ndx;
    char new_key[kKeySize];
    char old_key[kKeySize];
    int16_t rc = api::record_key(db.dbf, ndx, db.record, new_key);
    if (!rc) rc = api::record_key(db.dbf, ndx, old, old_key);
    if (rc || api::same_key(ndx, new_key, old_key)) return rc;
    if ((rc = _ndx_remove(ndx, old_key, db.rec_no)) != 0) return rc;
    rc = _ndx_append(ndx, new_key, db.rec_no);
    if (rc != 0) {
        // _ndx_remove may have overwritten old_key: make it again.
        if (api::record_key(db.dbf, ndx, old, old_key) != 0 || _ndx_append(ndx, old_key, db.rec_no) != 0) {
            *lost = true;
            return DB_ERR_UNDO;
        }
    }
    return rc;
}

// Modify's undo after index k failed with rc: the indexes before k get the
// old keys back and the old record is stored again. rc, or -90 when the undo
// itself fails.
int16_t restore_keys(DB3& db, int16_t k, const char* old, int16_t rc) {
    char new_key[kKeySize];
    char old_key[kKeySize];
    for (int16_t j = 0; j < k; ++j) {
        NDX* ndx = db.ip[j].ndx;
        if (api::record_key(db.dbf, ndx, db.record, new_key) != 0 || api::record_key(db.dbf, ndx, old, old_key) != 0) {
            rc = DB_ERR_UNDO;
            break;
        }
        if (api::same_key(ndx, new_key, old_key)) continue;
        // An old key that cannot go back leaves the index without the record.
        _ndx_remove(ndx, new_key, db.rec_no);
        if (_ndx_append(ndx, old_key, db.rec_no) != 0) rc = DB_ERR_UNDO;
    }
    if (_dbf_modify(db.dbf, db.rec_no, old) != 0) rc = DB_ERR_UNDO;
    return rc;
}

}  // namespace

int16_t DB3::ReadFirst(const char* key_tag) noexcept {
    if (!dbf || !key_tag) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (find_tag(*this, key_tag)) return DB_ERR_VALUE;
    if (int16_t rc = _ndx_find_first(ip[np].ndx, &rec_no)) return rc;
    int16_t rc = _dbf_get(dbf, rec_no, record);
    return rc == DB_ERR_DELETED ? ReadNext() : rc;
}

int16_t DB3::ReadLast(const char* key_tag) noexcept {
    if (!dbf || !key_tag) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (find_tag(*this, key_tag)) return DB_ERR_VALUE;
    if (int16_t rc = _ndx_find_last(ip[np].ndx, &rec_no)) return rc;
    return _dbf_get(dbf, rec_no, record);
}

int16_t DB3::ReadIndex(const char* key_tag, char* key) noexcept {
    if (!dbf || !key_tag || !key) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (find_tag(*this, key_tag)) return DB_ERR_VALUE;
    NDX* ndx = ip[np].ndx;
    char search[kKeySize];
    static_assert(kKeySize >= api::kKeyBuf, "a search key of the flat functions fits");
    if (int16_t rc = api::search_key(dbf, ndx, key, search)) return rc;
    int16_t found = _ndx_find(ndx, search, &rec_no);
    if (found != 0 && found != DB_ERR_NOMATCH) return found;
    int16_t rc = _dbf_get(dbf, rec_no, record);
    return rc ? rc : found;
}

int16_t DB3::ReadNext() noexcept { return step(*this, true); }

int16_t DB3::ReadPrior() noexcept { return step(*this, false); }

void DB3::SetRecord(const char* buff) noexcept {
    if (!dbf || !buff || dbf->h.record_length < 1) return;
    std::memcpy(record + 1, buff, static_cast<size_t>(dbf->h.record_length) - 1);
    record[0] = ' ';
}

int16_t DB3::Write() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    record[0] = ' ';
    // Each index is marked before the record goes out (handle.h).
    if (int16_t rc = api::mark_moving_keys(dbf, ip, key_su, nullptr, record)) return rc;
    if (int16_t rc = _dbf_append(dbf, record)) return rc;
    int32_t number = dbf->h.number_of_record;
    char key[kKeySize];
    for (int16_t k = 0; k < key_su; ++k) {
        int16_t rc = api::record_key(dbf, ip[k].ndx, record, key);
        if (!rc) rc = _ndx_append(ip[k].ndx, key, number);
        if (!rc) continue;
        // The record holding the key becomes the current one, so that a
        // Modify can store the buffer over it.
        if (rc == DB_ERR_DUPLICATE && api::record_key(dbf, ip[k].ndx, record, key) == 0)
            _ndx_find(ip[k].ndx, key, &rec_no);
        return take_back(*this, k, number, rc);
    }
    return 0;
}

int16_t DB3::Rewrite() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (int16_t rc = api::mark_rewritten_keys(dbf, ip, key_su, rec_no, record)) return rc;
    return _dbf_modify(dbf, rec_no, record);
}

int16_t DB3::Modify() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    auto* old = static_cast<char*>(host::ops().alloc(static_cast<size_t>(record_size)));
    if (!old) return DB_ERR_NOMEM;
    int16_t rc = _dbf_get(dbf, rec_no, old);
    if (!rc) rc = api::mark_moving_keys(dbf, ip, key_su, old, record);
    if (!rc) rc = _dbf_modify(dbf, rec_no, record);
    if (rc) {
        host::ops().release(old);
        return rc;
    }
    bool lost = false;
    int16_t k = 0;
    for (; k < key_su && rc == 0; ++k) rc = move_key(*this, k, old, &lost);
    if (rc && !lost) rc = restore_keys(*this, k - 1, old, rc);
    host::ops().release(old);
    return rc;
}

int16_t DB3::Delete() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (int16_t rc = _dbf_get(dbf, rec_no, record)) return rc;
    return _dbf_remove(dbf, rec_no, record);
}

int16_t DB3::Erase() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    if (int16_t rc = _dbf_get(dbf, rec_no, record)) return rc;
    // Refused before any index loses the entry of a record that stays live.
    if (int16_t rc = api::keys_can_be_made(dbf, ip, key_su, record)) return rc;
    if (int16_t rc = api::mark_moving_keys(dbf, ip, key_su, nullptr, record)) return rc;
    char key[kKeySize];
    for (int16_t k = 0; k < key_su; ++k) {
        int16_t rc = api::record_key(dbf, ip[k].ndx, record, key);
        if (!rc) rc = _ndx_remove(ip[k].ndx, key, rec_no);
        if (rc) return rc;
    }
    return _dbf_remove(dbf, rec_no, record);
}

int16_t DB3::RecordLength() const noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return dbf->h.record_length;
}
