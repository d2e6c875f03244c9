// DB3 records: reading through an index into the object's buffer, and
// writing the buffer back while every open index is kept in step, through
// the flat functions on the object's handle (module DB3_1), so that an
// object letting others write works in steps and transactions as a flat
// handle does. What the class does beyond them: Write names the record
// that holds a key a unique index refused.
#include <cstring>

#include "api/handle.h"
#include "api/keys.h"
#include "api/share.h"
#include "class/db3_util.h"
#include "common/error.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

using namespace tabulo;
using namespace tabulo::db3;

namespace {

constexpr char kModule[] = "DB3_1";

// After index k refused the buffer's key as a duplicate: the record that
// holds the key becomes the current one, so that a Modify can store the
// buffer over it.
void find_holder(dBASE3* h, int k, const char* record) {
    char key[kKeySize];
    static_assert(kKeySize >= api::kKeyBuf, "a key of the flat functions fits");
    if (k >= 0 && k < api::index_count(h) && api::record_key(h->dbf, h->ip[k].ndx, record, key) == 0)
        _ndx_find(h->ip[k].ndx, key, &h->rec_no);
}

}  // namespace

int16_t DB3::ReadFirst(const char* key_tag) noexcept {
    if (!dbf || !key_tag) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADFIRST(h, key_tag, record); });
}

int16_t DB3::ReadLast(const char* key_tag) noexcept {
    if (!dbf || !key_tag) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADLAST(h, key_tag, record); });
}

int16_t DB3::ReadIndex(const char* key_tag, char* key) noexcept {
    if (!dbf || !key_tag || !key) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADIDX(h, key_tag, key, record); });
}

int16_t DB3::ReadNext() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADNEXT(h, record); });
}

int16_t DB3::ReadPrior() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREADPRIOR(h, record); });
}

void DB3::SetRecord(const char* buff) noexcept {
    if (!dbf || !buff || dbf->h.record_length < 1) return;
    std::memcpy(record + 1, buff, static_cast<size_t>(dbf->h.record_length) - 1);
    record[0] = ' ';
}

int16_t DB3::Write() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    record[0] = ' ';
    return through(*this, [&](dBASE3* h) {
        // DBWRITE's step, with the holder of a refused key found in it.
        return api::in_step(h, api::Access::write, [&] {
            int refused = -1;
            int16_t rc = api::append_record(h, record, &refused);
            if (rc == DB_ERR_DUPLICATE) find_holder(h, refused, record);
            return rc;
        });
    });
}

int16_t DB3::Rewrite() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBREWRITE(h, record); });
}

int16_t DB3::Modify() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBMODIFY(h, record); });
}

int16_t DB3::Delete() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBDELETE(h, record); });
}

int16_t DB3::Erase() noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return through(*this, [&](dBASE3* h) { return DBERASE(h, record); });
}

int16_t DB3::RecordLength() const noexcept {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, kModule);
    return dbf->h.record_length;
}
