// The language-driver byte (FLANG): a byte of the header the library keeps
// as read, set only when a caller asks.
#include "table/dbf_language.h"

#include <cstddef>

#include "common/error.h"
#include "table/dbf_format.h"

namespace tabulo {
namespace {

constexpr size_t kDriverAt = 29 - offsetof(DBF_HEADER, filler);  // the byte in filler[]

}  // namespace

uint8_t dbf_language_driver(const DBF* dbf) { return dbf ? dbf->h.filler[kDriverAt] : 0; }

int16_t dbf_set_language_driver(DBF* dbf, uint8_t driver) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FLANG");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FLANG");
    dbf->h.filler[kDriverAt] = driver;
    if (!dbf->update) dbf->update = dbf::kHeaderDirty;
    return DB_OK;
}

}  // namespace tabulo
