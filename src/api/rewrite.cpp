// Tables and indexes made anew for a program that packs and mends tables:
// a table file written from an open one as stored (DBCOPYTABLE), an index
// file built from a handle's table under any name (DBBUILDNDX), a field set
// by its number (DBSETFIELD), a record recalled with every open index in
// step (DBRECALL).
#include <cstring>

#include "api/build.h"
#include "api/handle.h"
#include "api/recall.h"
#include "api/share.h"
#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "table/dbf_copy.h"

using namespace tabulo;

static_assert(sizeof(DB_COPY_PLAN) == 16, "the plan's layout is part of the interface");

extern "C" {

TABULO_API int16_t DBCOPYTABLE(dBASE3* db, const char* database, const DB_COPY_PLAN* plan) {
    if (!db || !db->dbf || !database || !plan) return TB_FAIL(DB_ERR_NODESC, "DCOPY");
    if (plan->count < 0 || plan->fields < -1 || plan->records < 0 || plan->records_at < -1)
        return TB_FAIL(DB_ERR_VALUE, "DCOPY");
    DbfCopyPlan copy{plan->count, plan->fields, plan->records, plan->records_at};
    return api::in_step(db, api::Access::read, [&] { return dbf_write_copy(db->dbf, database, copy); });
}

TABULO_API int16_t DBBUILDNDX(dBASE3* db, const char* file, const char* expression, const char* type,
                              DB_BUILD_PROGRESS progress, void* context, NDX_HEADER* made) {
    if (made) std::memset(made, 0, sizeof *made);
    if (!db || !db->dbf || !file || !expression || !type) return TB_FAIL(DB_ERR_NODESC, "DBUILD");
    // Made anew, an index file some open has would be emptied under it.
    char name[TABULO_PATH_MAX];
    if (int16_t rc = _make_fname(file, "NDX", name); rc != 0) return rc;
    if (host::open_elsewhere(name)) return TB_FAIL(DB_ERR_NDX, "DBUILD");
    return api::in_step(db, api::Access::read, [&]() -> int16_t {
        NDX* ndx = api::create_index(db->dbf, file, expression, type);
        if (!ndx) return last_error();
        int16_t length = DBRECLEN(db);
        char* record = length > 0 ? static_cast<char*>(host::ops().alloc(static_cast<size_t>(length))) : nullptr;
        int16_t rc = record ? api::build_index(db->dbf, ndx, record, progress, context) : int16_t{DB_ERR_NOMEM};
        host::ops().release(record);
        if (made) *made = ndx->h;
        // Closing writes the new index's cached blocks: a build whose blocks
        // did not reach the disk is no success.
        int16_t closed = _ndx_finish(ndx);
        return rc != 0 ? rc : closed;
    });
}

TABULO_API int16_t DBSETFIELD(dBASE3* db, char* record, int16_t field, const char* data) {
    if (!db || !db->dbf || !record || !data) return TB_FAIL(DB_ERR_NODESC, "DSETFLD");
    // A memo is stored at once, at the end of the memo file: one step, as DBSETDATA() takes it.
    bool memo = field >= 0 && field < db->dbf->number_of_field && db->dbf->sd[field].field_type == 'M';
    if (!memo) return dbf_set_field(db->dbf, record, field, data);
    return api::in_step(db, api::Access::write, [&] { return dbf_set_field(db->dbf, record, field, data); });
}

TABULO_API int16_t DBRECALL(dBASE3* db, char* record) {
    if (!db || !db->dbf || !record) return TB_FAIL(DB_ERR_NODESC, "DRECALL");
    return api::in_step(db, api::Access::write, [&] { return api::recall(db, record); });
}

}  // extern "C"
