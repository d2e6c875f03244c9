// DBREADSTEPS: many steps through the current index in one call (and one
// step of a shared handle), each as DBREADNEXT or DBREADPRIOR takes it,
// giving the records' numbers and bytes, so that a front end walking an
// index takes its records a batch at a time.
#include <cstring>

#include "api/handle.h"
#include "api/share.h"
#include "common/error.h"
#include "table/dbf.h"

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int32_t DBREADSTEPS(dBASE3* db, int16_t backward, int32_t count, int32_t* rec_nos, char* records,
                               int16_t* end) {
    if (end) *end = 0;
    if (!db || !db->dbf || (count > 0 && (!rec_nos || !records))) return TB_FAIL(DB_ERR_NODESC, "DRSTEPS");
    if (count < 0) return TB_FAIL(DB_ERR_VALUE, "DRSTEPS");
    const size_t length = static_cast<uint16_t>(db->dbf->h.record_length);
    int32_t done = 0;
    int16_t rc = in_step(db, Access::read, [&] {
        for (; done < count; ++done) {
            char* record = records + static_cast<size_t>(done) * length;
            if (int16_t r = index_step(db, record, !backward); r != 0) return r;
            rec_nos[done] = db->rec_no;
        }
        return int16_t{0};
    });
    if (end) *end = rc;
    bool ended = rc == 0 || rc == DB_ERR_EOF || rc == DB_ERR_BOF;
    return done > 0 || ended ? done : rc;
}

}  // extern "C"
