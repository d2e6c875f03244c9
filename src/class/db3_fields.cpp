// DB3 fields, locks and errors: single fields of the object's record buffer
// by name, the current record's byte range locked in the table file, and the
// library's last stored code (module DB3_1), through the flat functions on
// the object's handle: a memo field is stored and read in a step.
#include "class/db3_util.h"
#include "common/error.h"
#include "host/host.h"
#include "tabulo/db3.h"

using namespace tabulo;
using namespace tabulo::db3;

namespace {

constexpr char kModule[] = "DB3_1";
// Holds the text of any field: a memo's 4096 characters and the zero.
constexpr size_t kFieldTextSize = TABULO_FIELD_TEXT_MAX;
static_assert(kFieldTextSize >= 4097, "a memo's text and its zero");

}  // namespace

int16_t DB3::GetData(const char* fieldname, char* data) noexcept {
    if (!dbf || !fieldname || !data) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBGETDATA(h, record, fieldname, data); });
}

int16_t DB3::GetData(const char* fieldname, unsigned char* data) noexcept {
    return GetData(fieldname, reinterpret_cast<char*>(data));
}

double DB3::GetData(const char* fieldname) noexcept {
    if (!dbf || !fieldname) return 0.0;
    char text[kFieldTextSize];
    if (through(*this, [&](dBASE3* h) { return DBGETDATA(h, record, fieldname, text); }) != 0) return 0.0;
    text[kFieldTextSize - 1] = '\0';
    return host::to_double(text);
}

int16_t DB3::SetData(const char* fieldname, const char* data) noexcept {
    if (!dbf || !fieldname || !data) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBSETDATA(h, record, fieldname, data); });
}

int16_t DB3::SetData(const char* fieldname, double num) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBSETNUMDATA(h, record, fieldname, num); });
}

int16_t DB3::SetData(const char* fieldname, int num) noexcept {
    // Every int is exactly a double.
    return SetData(fieldname, static_cast<double>(num));
}

int16_t DB3::SetToday(const char* fieldname) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBSETTODAY(h, record, fieldname); });
}

int16_t DB3::ErrorNo() const noexcept { return last_error(); }

int16_t DB3::Lock() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [](dBASE3* h) { return DBLOCK(h); });
}

int16_t DB3::Unlock() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [](dBASE3* h) { return DBUNLOCK(h); });
}
