// DBRDECODE: the typed values of a record the caller already holds (read
// through a handle of DBSOPEN()), decoded as DBRREAD() decodes a record it
// read itself.
#include <new>

#include "common/error.h"
#include "read/reader.h"

extern "C" {

TABULO_API int16_t DBRDECODE(TABULO_TABLE* table, const char* record, int32_t length, TABULO_VALUE* values,
                             int16_t count, char* flag) {
    if (!table || !record || (!values && count > 0)) return TB_FAIL(DB_ERR_NODESC, "RDECODE");
    tabulo::read::Table& t = table->t;
    if (count < 0 || length != t.info.record_length || length < 1) return TB_FAIL(DB_ERR_VALUE, "RDECODE");
    const auto* rec = reinterpret_cast<const uint8_t*>(record);
    t.text.clear();
    t.memo_left = t.memo.size;
    size_t n = static_cast<size_t>(count) < t.columns.size() ? static_cast<size_t>(count) : t.columns.size();
    try {
        if (t.text_at.size() < n) t.text_at.resize(n);
        tabulo::read::decode_record(t, rec, values, n, 0);
    } catch (const std::bad_alloc&) {
        t.current = nullptr;
        return TB_FAIL(DB_ERR_NOMEM, "RDECODE");
    }
    t.current = nullptr;  // the caller's bytes are not kept
    tabulo::read::point_texts(t, values, 1, n, n);
    if (flag) *flag = record[0];
    return record[0] == '*' ? DB_ERR_DELETED : 0;
}

}  // extern "C"
