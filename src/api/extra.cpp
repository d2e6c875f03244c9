// The calls beyond the design's: a memo read whole into a buffer of the
// caller's size (DGETMEMO), records by number and the record count for a
// walk in record order (DREADREC), the code page recorded in the header
// (DSETLANG), the text of a code and of the error state, and the library's
// version.
#include <cstdio>

#include "api/share.h"
#include "common/error.h"
#include "table/dbf.h"
#include "table/dbf_language.h"
#include "table/dbf_memo.h"

#ifndef TABULO_LIBRARY_VERSION
#error "the build gives the library's version (TABULO_LIBRARY_VERSION)"
#endif

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int32_t DBGETMEMO(dBASE3* db, const char* record, const char* fieldname, char* data, int32_t size) {
    if (!db || !record || !fieldname) return TB_FAIL(DB_ERR_NODESC, "DGETMEMO");
    return in_step(db, Access::read, [&] { return _dbf_get_memo(db->dbf, record, fieldname, data, size); });
}

TABULO_API int16_t DBREADREC(dBASE3* db, int32_t rec_no, char* record) {
    if (!db || !record) return TB_FAIL(DB_ERR_NODESC, "DREADREC");
    return in_step(db, Access::look, [&] {
        int16_t rc = _dbf_get(db->dbf, rec_no, record);
        // A record reached, deleted or not, is the one the writing calls act on.
        if (rc == 0 || rc == DB_ERR_DELETED) db->rec_no = rec_no;
        return rc;
    });
}

TABULO_API int32_t DBRECCOUNT(dBASE3* db) {
    if (!db || !db->dbf) return TB_FAIL(DB_ERR_NODESC, "DRECCNT");
    // One step of a shared handle, so that it counts what other handles
    // appended: the table's counter tells whether they did.
    return in_step(db, Access::look, [&] { return db->dbf->h.number_of_record; });
}

TABULO_API int16_t DBSETLANGUAGE(dBASE3* db, int16_t language) {
    if (!db) return TB_FAIL(DB_ERR_NODESC, "DSETLANG");
    if (language < 0 || language > 255) return TB_FAIL(DB_ERR_VALUE, "DSETLANG");
    return dbf_set_language_driver(db->dbf, static_cast<uint8_t>(language));
}

TABULO_API const char* DBERRORTEXT(int16_t code) { return error_text(code); }

TABULO_API const char* DBLASTERROR(void) {
    thread_local char text[160];
    const ErrorState& e = error_state();
    int16_t code = e.db_error;
    if (e.err_func[0] == '\0') {
        std::snprintf(text, sizeof text, "no failure recorded (DBERRORNO %d: %s)", code, error_text(code));
    } else {
        std::snprintf(text, sizeof text, "%.15s line %d (DBERRORNO %d: %s)", e.err_func, e.err_line, code,
                      error_text(code));
    }
    return text;
}

TABULO_API const char* DBVERSION(void) { return TABULO_LIBRARY_VERSION; }

}  // extern "C"
