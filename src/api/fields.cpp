// Field data and record locks: the field functions hand the handle's table
// to the table engine's field access; the locks cover the current record's
// bytes in the table file.
#include "api/handle.h"
#include "api/share.h"
#include "host/host.h"
#include "table/dbf.h"

namespace tabulo::api {

namespace {

// The bytes reading record rec_no covers: header_length + record_length *
// (rec_no - 1), record_length long. Before any record is reached (rec_no 0)
// that is the record_length bytes in front of record 1, inside the header.
int16_t lock_range(const dBASE3* db, int64_t* off, int64_t* len) {
    if (!db || !db->dbf) return DB_ERR_NODESC;
    const DBF_HEADER& h = db->dbf->h;
    int64_t header = static_cast<uint16_t>(h.header_length);
    int64_t length = static_cast<uint16_t>(h.record_length);
    *off = header + length * (static_cast<int64_t>(db->rec_no) - 1);
    *len = length;
    return 0;
}

// Whether the field is a memo field of a table with its memo file.
bool is_memo(const dBASE3* db, const char* fieldname) {
    if (!db->dbf || !db->dbf->dbt) return false;
    int16_t k = _dbf_fieldno(db->dbf, fieldname, nullptr);
    return k >= 0 && db->dbf->sd[k].field_type == 'M';
}

}  // namespace

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int16_t DBGETDATA(dBASE3* db, const char* record, const char* fieldname, char* data) {
    if (!db || !record || !fieldname || !data) return DB_ERR_NODESC;
    // A memo comes from a file other handles append to: its counter is
    // taken again first.
    if (!is_memo(db, fieldname)) return _dbf_get_data(db->dbf, record, fieldname, data);
    return in_step(db, Access::read, [&] { return _dbf_get_data(db->dbf, record, fieldname, data); });
}

TABULO_API int16_t DBSETDATA(dBASE3* db, char* record, const char* fieldname, const char* data) {
    if (!db || !record || !fieldname || !data) return DB_ERR_NODESC;
    // A memo is stored at once, at the end of a file other handles append
    // to: one step, so that no two writers take the same blocks.
    if (!is_memo(db, fieldname)) return _dbf_set_data(db->dbf, record, fieldname, data);
    return in_step(db, Access::write, [&] { return _dbf_set_data(db->dbf, record, fieldname, data); });
}

TABULO_API int16_t DBSETNUMDATA(dBASE3* db, char* record, const char* fieldname, double num) {
    if (!db || !record || !fieldname) return DB_ERR_NODESC;
    return _dbf_set_numdata(db->dbf, record, fieldname, num);
}

TABULO_API int16_t DBSETTODAY(dBASE3* db, char* record, const char* fieldname) {
    if (!db || !record || !fieldname) return DB_ERR_NODESC;
    return _dbf_set_today(db->dbf, record, fieldname);
}

TABULO_API int16_t DBLOCK(dBASE3* db) {
    int64_t off = 0, len = 0;
    int16_t rc = lock_range(db, &off, &len);
    if (rc != 0) return rc;
    if (off < 0) return DB_ERR_LOCK;
    return host::ops().lock(db->dbf->fd, off, len) == 0 ? 0 : DB_ERR_LOCK;
}

TABULO_API int16_t DBUNLOCK(dBASE3* db) {
    int64_t off = 0, len = 0;
    int16_t rc = lock_range(db, &off, &len);
    if (rc != 0) return rc;
    if (off < 0) return DB_ERR_LOCK;
    return host::ops().unlock(db->dbf->fd, off, len) == 0 ? 0 : DB_ERR_LOCK;
}

}  // extern "C"
