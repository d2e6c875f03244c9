// DBWRITEMANY: many records appended from their values' texts in one call,
// each field set by DBSETVALUE's rules and each record appended by DBWRITE,
// so that a front end passes a batch of rows as one buffer rather than
// making a call for every value.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/error.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

using namespace tabulo;

namespace {

struct Column {
    const char* name;
    int16_t index;       // into the caller's names, as the stop reports it
    const char* text;    // this row's text, advanced a row at a time
};

// The columns in the order they are set: memo fields last, so that a value
// refused in the row stores no memo. -14 for a name that is no field.
int16_t plan_columns(DBF* dbf, const char* const* names, std::vector<Column>& columns) {
    std::vector<Column> memos;
    for (int16_t i = 0; names[i]; ++i) {
        if (i == INT16_MAX) return TB_FAIL(DB_ERR_VALUE, "DWRMANY");  // more than a stop can name
        int16_t field = _dbf_fieldno(dbf, names[i], nullptr);
        if (field < 0) return field;
        (dbf->sd[field].field_type == 'M' ? memos : columns).push_back({names[i], i, nullptr});
    }
    columns.insert(columns.end(), memos.begin(), memos.end());
    return 0;
}

// Points each column at its first text: the texts of a column follow those
// of the one before, rows of them, each zero-terminated. false when the
// length ends before them.
bool find_texts(const char* texts, int32_t length, int32_t rows, std::vector<Column>& columns) {
    std::vector<const char*> starts;
    const char* at = texts;
    const char* end = texts + length;
    for (size_t c = 0; c < columns.size(); ++c) {
        starts.push_back(at);
        for (int32_t r = 0; r < rows; ++r) {
            const void* zero = std::memchr(at, '\0', static_cast<size_t>(end - at));
            if (!zero) return false;
            at = static_cast<const char*>(zero) + 1;
        }
    }
    for (Column& c : columns) c.text = starts[static_cast<size_t>(c.index)];
    return true;
}

void stop_at(DB_WRITE_STOP* stop, int32_t row, int16_t field, int16_t code) {
    if (stop) *stop = {row, field, code};
}

int32_t write_many(dBASE3* db, const char* const* fieldnames, const char* texts, int32_t length, int32_t rows,
                   int32_t code_page, int16_t flags, DB_WRITE_STOP* stop) {
    if (!db || !db->dbf || !fieldnames || (!texts && length)) return TB_FAIL(DB_ERR_NODESC, "DWRMANY");
    if (db->dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "DWRMANY");
    if (rows < 0 || length < 0) return TB_FAIL(DB_ERR_VALUE, "DWRMANY");
    std::vector<Column> columns;
    int16_t rc = plan_columns(db->dbf, fieldnames, columns);
    if (rc < 0) return rc;
    if (!columns.empty() && !find_texts(texts, length, rows, columns)) return TB_FAIL(DB_ERR_VALUE, "DWRMANY");
    std::vector<char> record(static_cast<uint16_t>(db->dbf->h.record_length));
    for (int32_t row = 0; row < rows; ++row) {
        std::memset(record.data(), ' ', record.size());
        for (Column& c : columns) {
            rc = DBSETVALUE(db, record.data(), c.name, c.text, code_page, flags);
            if (rc != DB_VALUE_TAKEN && rc != DB_VALUE_CUT) {
                stop_at(stop, row, c.index, rc);
                return row;
            }
            c.text += std::strlen(c.text) + 1;
        }
        rc = DBWRITE(db, record.data());
        if (rc != 0) {
            stop_at(stop, row, -1, rc);
            return row;
        }
    }
    return rows;
}

}  // namespace

extern "C" {

TABULO_API int32_t DBWRITEMANY(dBASE3* db, const char* const* fieldnames, const char* texts, int32_t length,
                               int32_t rows, int32_t code_page, int16_t flags, DB_WRITE_STOP* stop) {
    stop_at(stop, -1, -1, 0);
    try {
        return write_many(db, fieldnames, texts, length, rows, code_page, flags, stop);
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "DWRMANY");
    }
}

}  // extern "C"
