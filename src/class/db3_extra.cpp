// The methods beyond the design's 31 (module DB3_2): a memo read whole, a
// record by number and the record count, the texts of a code and of the
// error state, the library's version, and the batch, as the flat calls give them.
#include "api/handle.h"
#include "common/error.h"
#include "table/dbf.h"
#include "table/dbf_memo.h"
#include "tabulo/db3.h"

using namespace tabulo;

namespace {
constexpr char kModule[] = "DB3_2";
}  // namespace

int32_t DB3::GetMemo(const char* fieldname, char* data, int32_t size) noexcept {
    if (!dbf || !fieldname) return TB_FAIL(DB_ERR_NODESC, kModule);
    return _dbf_get_memo(dbf, record, fieldname, data, size);
}

int16_t DB3::ReadRecord(int32_t number) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    int16_t rc = _dbf_get(dbf, number, record);
    if (rc == 0 || rc == DB_ERR_DELETED) rec_no = number;
    return rc;
}

int32_t DB3::RecordCount() const noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return dbf->h.number_of_record;
}

const char* DB3::ErrorText(int16_t code) noexcept { return DBERRORTEXT(code); }

const char* DB3::LastError() noexcept { return DBLASTERROR(); }

const char* DB3::Version() noexcept { return DBVERSION(); }

int16_t DB3::Batch(int16_t on) noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    // The flat call over a handle holding the object's table and indexes,
    // which takes the keys of a failed write back from them.
    api::Handle view{};
    view.db.dbf = dbf;
    view.db.key_su = key_su;
    for (int k = 0; k < 7; ++k) view.db.ip[k] = ip[k];
    view.db.rec_no = rec_no;
    return DBBATCH(&view.db, on);
}
