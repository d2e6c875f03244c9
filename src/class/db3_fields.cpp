// DB3 fields, locks and errors: single fields of the object's record buffer
// by name, the current record's byte range locked in the table file, and the
// library's last stored code (module DB3_1).
#include <cstring>

#include "common/error.h"
#include "host/host.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

using namespace tabulo;

namespace {

constexpr char kModule[] = "DB3_1";
// Holds the text of any field: a memo's 4096 characters and the zero.
constexpr size_t kFieldTextSize = 4097;

// Locks or unlocks the current record's range: header_length +
// record_length * (rec_no - 1), record_length bytes. 0, or -1 when refused.
int16_t lock_range(DB3& db, bool lock) {
    if (!db.dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    int64_t len = db.dbf->h.record_length;
    int64_t off = db.dbf->h.header_length + len * (static_cast<int64_t>(db.rec_no) - 1);
    const host::Ops& os = host::ops();
    int16_t rc = lock ? os.lock(db.dbf->fd, off, len) : os.unlock(db.dbf->fd, off, len);
    return rc == 0 ? 0 : DB_ERR_LOCK;
}

}  // namespace

int16_t DB3::GetData(const char* fieldname, char* data) noexcept {
    if (!dbf || !fieldname || !data) return TB_FAIL(DB_ERR_NODESC, kModule);
    return _dbf_get_data(dbf, record, fieldname, data);
}

int16_t DB3::GetData(const char* fieldname, unsigned char* data) noexcept {
    return GetData(fieldname, reinterpret_cast<char*>(data));
}

double DB3::GetData(const char* fieldname) noexcept {
    if (!dbf || !fieldname) return 0.0;
    char text[kFieldTextSize];
    if (_dbf_get_data(dbf, record, fieldname, text) != 0) return 0.0;
    text[kFieldTextSize - 1] = '\0';
    return host::to_double(text);
}

int16_t DB3::SetData(const char* fieldname, const char* data) noexcept {
    if (!dbf || !fieldname || !data) return TB_FAIL(DB_ERR_NODESC, kModule);
    return _dbf_set_data(dbf, record, fieldname, data);
}

int16_t DB3::SetData(const char* fieldname, double num) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return _dbf_set_numdata(dbf, record, fieldname, num);
}

int16_t DB3::SetData(const char* fieldname, int num) noexcept {
    // Every int is exactly a double.
    return SetData(fieldname, static_cast<double>(num));
}

int16_t DB3::SetToday(const char* fieldname) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return _dbf_set_today(dbf, record, fieldname);
}

int16_t DB3::ErrorNo() const noexcept { return last_error(); }

int16_t DB3::Lock() noexcept { return lock_range(*this, true); }

int16_t DB3::Unlock() noexcept { return lock_range(*this, false); }
