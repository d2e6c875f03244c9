// Filling an index from every live record of an open table: keys through the
// key builder the flat functions use, entries through the index engine.
#include "api/index_fill.h"

#include "api/handle.h"
#include "index/ndx.h"
#include "table/dbf.h"

namespace tabulo::api {

int16_t fill_index(DBF* dbf, NDX* ndx, char* record, FillProgress progress, void* context) {
    if (!dbf || !ndx || !record) return DB_ERR_NODESC;
    char key[kKeyBuf];
    for (int64_t n = 1; n <= dbf->h.number_of_record; ++n) {
        int32_t rec_no = static_cast<int32_t>(n);
        int16_t rc = _dbf_get(dbf, rec_no, record);
        if (rc == 0) {
            rc = record_key(dbf, ndx, record, key);
            if (rc == 0) rc = _ndx_append(ndx, key, rec_no);
        }
        if (rc != 0 && rc != DB_ERR_DELETED) return rc;
        if (progress) progress(rec_no, context);
    }
    return 0;
}

}  // namespace tabulo::api
