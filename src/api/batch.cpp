// Batched appends through a handle (DBATCH): DBBATCH turns the table's
// batch on and off; write_batch is the one way its records reach the file,
// and takes them back, keys and all, when that write fails; hold_marks keeps
// an index that could not be brought back in step refused at its next open.
#include "api/handle.h"

#include "common/error.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"

namespace tabulo::api {

namespace {

// An index that keeps entries of records no longer there: its mark must be
// on disk (it is, since it took the batch's keys, unless the mark's write
// failed then) and stay there to the close.
void hold_mark(dBASE3* db, int k) {
    ndx::mark_changing(db->ip[k].ndx);
    marks_held(db) = static_cast<uint8_t>(marks_held(db) | (1u << k));
}

// Takes the keys of the gathered records out of every index. An index that
// refuses one goes on with the others and holds its mark.
int16_t take_back_keys(dBASE3* db) {
    int32_t first = 0, count = 0;
    const char* bytes = dbf_gathered(db->dbf, &first, &count);
    const size_t length = static_cast<size_t>(db->dbf->h.record_length);
    int16_t result = 0;
    for (int k = 0; k < index_count(db); ++k) {
        bool whole = true;
        for (int32_t i = 0; i < count; ++i)
            whole = remove_key(db, k, bytes + static_cast<size_t>(i) * length, first + i) == 0 && whole;
        if (whole) continue;
        hold_mark(db, k);
        result = DB_ERR_UNDO;
    }
    return result;
}

}  // namespace

int16_t write_batch(dBASE3* db) {
    if (!db->dbf) return 0;  // no table, nothing gathered
    int16_t rc = dbf_write_gathered(db->dbf);
    if (rc == 0) return 0;
    int16_t undo = take_back_keys(db);
    // A cut that fails leaves bytes past the counted records, which no read
    // reaches and the next write overwrites: the write's code is the answer.
    dbf_drop_gathered(db->dbf);
    return undo != 0 ? undo : rc;
}

void hold_marks(dBASE3* db) {
    for (int k = 0; k < index_count(db); ++k) {
        NDX* ndx = db->ip[k].ndx;
        if (!(marks_held(db) & (1u << k)) || !ndx) continue;
        // Blocks that cannot be written are given up: the index is refused
        // at its next open whatever they hold.
        if (_ndx_flush(ndx) != 0)
            for (CACHE& slot : ndx->c) slot.update = 0;
        ndx->update = 0;
    }
}

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int16_t DBBATCH(dBASE3* db, int16_t on) {
    if (!db || !db->dbf) return TB_FAIL(DB_ERR_NODESC, "DBATCH");
    if (on) return dbf_batch_begin(db->dbf);
    // Index blocks held while the batch was on stay held to the next
    // checkpoint.
    int16_t rc = write_batch(db);
    dbf_batch_end(db->dbf);
    return rc;
}

}  // extern "C"
