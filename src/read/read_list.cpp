// DBRREADLIST: the records of a list of numbers (an index's order, say)
// read through the reader in one call, each as DBRREADMANY reads it, with
// their texts kept together in the caller's buffer.
#include <cstring>

#include "common/error.h"
#include "tabulo/tabulo.h"

using namespace tabulo;

namespace {

// Copies the texts of one record's values into texts from *used on and
// points the values there (empty ones too, so that every pointer is into
// texts); false when they do not fit.
bool keep_texts(TABULO_VALUE* values, int16_t n, char* texts, int32_t size, int32_t* used) {
    int64_t need = 0;
    for (int16_t c = 0; c < n; ++c)
        if (values[c].text && values[c].length > 0) need += values[c].length;
    if (need > static_cast<int64_t>(size) - *used) return false;
    for (int16_t c = 0; c < n; ++c) {
        TABULO_VALUE& v = values[c];
        if (!v.text) continue;
        int32_t n = v.length > 0 ? v.length : 0;
        if (n) std::memcpy(texts + *used, v.text, static_cast<size_t>(n));
        v.text = texts + *used;
        *used += n;
    }
    return true;
}

}  // namespace

extern "C" {

TABULO_API int32_t DBRREADLIST(TABULO_TABLE* table, const int32_t* rec_nos, int32_t count, TABULO_VALUE* values,
                               int16_t per_record, char* flags, char* texts, int32_t size) {
    if (!table || (count > 0 && (!rec_nos || (!values && per_record > 0)))) return TB_FAIL(DB_ERR_NODESC, "RREADLST");
    if (count < 0 || per_record < 0 || size < 0 || (!texts && size > 0)) return TB_FAIL(DB_ERR_VALUE, "RREADLST");
    int32_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        TABULO_VALUE* record = values ? values + static_cast<size_t>(i) * static_cast<size_t>(per_record) : nullptr;
        char flag = 0;
        int32_t got = DBRREADMANY(table, rec_nos[i], 1, record, per_record, &flag);
        if (got != 1) return i > 0 ? i : (got == 0 ? DB_ERR_EOF : got);
        if (!keep_texts(record, per_record, texts, size, &used)) return i > 0 ? i : TB_FAIL(DB_ERR_VALUE, "RREADLST");
        if (flags) flags[i] = flag;
    }
    return count;
}

}  // extern "C"
