// A table file's header as stored and its length now (DBTABLEFACTS), file
// names as the handles complete them (DBFILENAME), and files held open in a
// sharing mode (DBHOLD, DBUNHOLD), and the rule of a field definition
// (DBFIELDCHECK), for a program that inspects and mends tables beside the
// handles.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

#include "common/error.h"
#include "common/fname.h"
#include "host/host.h"
#include "table/dbf.h"
#include "table/dbf_language.h"

using namespace tabulo;

static_assert(sizeof(DB_TABLE_FACTS) == 40 && offsetof(DB_TABLE_FACTS, file_size) == 24,
              "the facts' layout is part of the interface (front ends over the C API mirror it)");

namespace {

// The holds open now: DBUNHOLD closes only what DBHOLD opened.
struct Holds {
    std::mutex lock;
    std::set<int16_t> open;
};
Holds& holds() {
    static Holds h;
    return h;
}

constexpr int16_t kModeBits = 0x07 | 0x70 | 0x80;  // access, sharing, no inheritance

}  // namespace

extern "C" {

TABULO_API int16_t DBTABLEFACTS(dBASE3* db, DB_TABLE_FACTS* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!db || !db->dbf || !out) return TB_FAIL(DB_ERR_NODESC, "DFACTS");
    const DBF* dbf = db->dbf;
    const DBF_HEADER& h = dbf->h;
    const host::Ops& os = host::ops();
    out->version = h.has_memo_field;
    out->language = dbf_language_driver(dbf);
    out->update[0] = h.modify_date_yy;
    out->update[1] = h.modify_date_mm;
    out->update[2] = h.modify_date_dd;
    out->memo_open = dbf->dbt && dbf->dbt->fd >= 0 ? 1 : 0;
    out->left_open = dbf_left_open(dbf) ? 1 : 0;
    out->writer_at_work = os.others_writing(dbf->fd);
    out->fields = dbf->number_of_field;
    out->header_length = static_cast<uint16_t>(h.header_length);
    out->record_length = static_cast<uint16_t>(h.record_length);
    out->records = h.number_of_record;
    out->file_size = os.size(dbf->fd);
    // Lengths that are no lengths leave no whole record.
    if (out->file_size >= out->header_length && out->record_length > 0 && h.header_length >= 0 && h.record_length > 0)
        out->whole_records = (out->file_size - out->header_length) / out->record_length;
    return 0;
}

TABULO_API int16_t DBFIELDCHECK(const char* name, char type, int32_t width, int32_t decimals, char* why, int32_t size) {
    if (size < 0 || (!why && size > 0)) return DB_ERR_VALUE;
    return dbf::field_check(name, type, width, decimals, why, size);
}

TABULO_API int16_t DBFILENAME(const char* name, const char* extension, char* out) {
    if (!name || !extension || !out) return TB_FAIL(DB_ERR_NODESC, "DFNAME");
    if (std::strlen(extension) > 3) return TB_FAIL(DB_ERR_NAME, "DFNAME");
    return _make_fname(name, extension, out);
}

TABULO_API int16_t DBHOLD(const char* file, int16_t mode) {
    if (!file) return TB_FAIL(DB_ERR_NODESC, "DHOLD");
    if ((mode & ~kModeBits) != 0 || mode == 0) return TB_FAIL(DB_ERR_VALUE, "DHOLD");
    int16_t h = host::ops().open(file, mode);
    if (h < 0) return TB_FAIL(DB_ERR_DBF, "DHOLD");
    std::lock_guard<std::mutex> guard(holds().lock);
    try {
        holds().open.insert(h);
    } catch (...) {
        host::ops().close(h);
        return TB_FAIL(DB_ERR_NOMEM, "DHOLD");
    }
    return h;
}

TABULO_API int16_t DBUNHOLD(int16_t hold) {
    {
        std::lock_guard<std::mutex> guard(holds().lock);
        if (holds().open.erase(hold) == 0) return TB_FAIL(DB_ERR_VALUE, "DUNHOLD");
    }
    host::ops().close(hold);
    return 0;
}

}  // extern "C"
