// The methods beyond the design's 31 (module DB3_2): a memo read whole, a
// record by number and the record count, the texts of a code and of the
// error state, the library's version, and the transactions of the shared
// mode, as the flat calls give them on the object's handle.
#include "class/db3_util.h"
#include "common/error.h"
#include "tabulo/db3.h"

using namespace tabulo;
using namespace tabulo::db3;

namespace {
constexpr char kModule[] = "DB3_2";
}  // namespace

int32_t DB3::GetMemo(const char* fieldname, char* data, int32_t size) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBGETMEMO(h, record, fieldname, data, size); });
}

int16_t DB3::ReadRecord(int32_t number) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADREC(h, number, record); });
}

int32_t DB3::RecordCount() const noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    // The count other handles' appends raised is read in a step.
    return DBRECCOUNT(flat(*this));
}

const char* DB3::ErrorText(int16_t code) noexcept { return DBERRORTEXT(code); }

const char* DB3::LastError() noexcept { return DBLASTERROR(); }

const char* DB3::Version() noexcept { return DBVERSION(); }

int16_t DB3::Batch(int16_t on) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [on](dBASE3* h) { return DBBATCH(h, on); });
}

int16_t DB3::Begin() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [](dBASE3* h) { return DBBEGIN(h); });
}

int16_t DB3::Commit() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [](dBASE3* h) { return DBCOMMIT(h); });
}

int16_t DB3::Rollback() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [](dBASE3* h) { return DBROLLBACK(h); });
}

int16_t DB3::SetTimeout(int32_t milliseconds) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return DBSETTIMEOUT(flat(*this), milliseconds);
}

int16_t DB3::TransactionLimit(int32_t mebibytes) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return DBTXNLIMIT(flat(*this), mebibytes);
}
