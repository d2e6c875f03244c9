// The value calls: a user's text for a field by the rules of
// common/values, set into a record buffer (DBSETVALUE) or handed back in
// the field's stored form, and the character-boundary cut of a code page.
#include <cstring>

#include "common/error.h"
#include "common/values.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

using namespace tabulo;

namespace {

constexpr int16_t kWidthMax = 255;  // a descriptor's width is one byte

// An empty text counts as blank too, and so does one of spaces and tabs only; a line break does
// not.
bool blank_text(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return *text == '\0';
}

// stored (n bytes) into the field, blank-padded to its width.
void put(char* field, int32_t width, const char* stored, size_t n) {
    // With width 5 and "abc", three bytes are copied and two blanks follow; no zero is written,
    // since the next field starts right after. A longer text is cut at the width.
    size_t w = static_cast<size_t>(width);
    size_t take = n < w ? n : w;
    std::memcpy(field, stored, take);
    std::memset(field + take, ' ', w - take);
}

int16_t set_char(char* field, int32_t width, const char* text, int32_t code_page, int16_t flags) {
    size_t n = std::strlen(text);
    size_t w = static_cast<size_t>(width);
    if (n <= w) {
        put(field, width, text, n);
        return DB_VALUE_TAKEN;
    }
    // Without the flag the field stays untouched, so the caller can report the refusal with the
    // old value still in the record.
    if (!(flags & DB_VALUE_ALLOW_CUT)) return DB_VALUE_TOO_LONG;
    put(field, width, text, values::text_prefix(text, n, w, code_page, nullptr));
    return DB_VALUE_CUT;
}

}  // namespace

extern "C" {

// Finds the field's offset in the caller's buffer, then converts the text by the field's type.
// Number, date and logical values go through a local buffer, so a refused one leaves the field's
// old bytes in place.
TABULO_API int16_t DBSETVALUE(dBASE3* db, char* record, const char* fieldname, const char* text, int32_t code_page,
                              int16_t flags) {
    if (!db || !db->dbf || !record || !fieldname || !text) return TB_FAIL(DB_ERR_NODESC, "DSETVAL");
    DBF* dbf = db->dbf;
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "DSETVAL");
    int16_t offset = 0;
    int16_t i = _dbf_fieldno(dbf, fieldname, &offset);
    if (i < 0) return i;
    const STRUCT_DEF& sd = dbf->sd[i];
    char* field = record + offset;
    int32_t width = sd.field_length;
    // The test for a zero type is needed because strchr also finds the terminating zero. Blank
    // text is taken before any length check: 12 spaces fit a 10-wide character field, and a memo
    // field is blanked without a call to _dbf_set_data.
    if (sd.field_type && std::strchr("CNDLM", sd.field_type) && blank_text(text)) {
        std::memset(field, ' ', static_cast<size_t>(width));
        return DB_VALUE_TAKEN;
    }
    char stored[kWidthMax + 1];
    values::Outcome got = values::no_type;
    switch (sd.field_type) {
        case 'C': return set_char(field, width, text, code_page, flags);
        case 'M': return _dbf_set_data(dbf, record, fieldname, text);
        case 'N': got = values::number_text(text, width, sd.decimal_length, stored); break;
        case 'D': got = values::date_text(text, stored); break;
        case 'L': got = values::logical_text(text, stored); stored[1] = '\0'; break;
        default: break;
    }
    // A type with no case above arrives here still as no_type, so nothing is copied and that code
    // is returned.
    if (got == values::taken) put(field, width, stored, std::strlen(stored));
    return got;
}

TABULO_API int16_t DBNUMTEXT(const char* text, int16_t width, int16_t decimals, char* out) {
    if (!text || !out) return TB_FAIL(DB_ERR_NODESC, "DNUMTEXT");
    if (width < 1 || width > kWidthMax) return TB_FAIL(DB_ERR_VALUE, "DNUMTEXT");
    return values::number_text(text, width, decimals, out);
}

TABULO_API int16_t DBDATETEXT(const char* text, char* out) {
    if (!text || !out) return TB_FAIL(DB_ERR_NODESC, "DDATETXT");
    return values::date_text(text, out);
}

TABULO_API int16_t DBLOGTEXT(const char* text, char* out) {
    if (!text || !out) return TB_FAIL(DB_ERR_NODESC, "DLOGTEXT");
    int16_t got = values::logical_text(text, out);
    // On a refusal out[1] is not written; when taken, out needs room for two bytes.
    if (got == values::taken) out[1] = '\0';
    return got;
}

TABULO_API int32_t DBTEXTCUT(const char* text, int32_t length, int32_t width, int32_t code_page, int32_t* chars) {
    if (!text) return TB_FAIL(DB_ERR_NODESC, "DTEXTCUT");
    // Checked before the casts below, where a negative number would become a huge size_t.
    if (length < 0 || width < 0) return TB_FAIL(DB_ERR_VALUE, "DTEXTCUT");
    size_t count = 0;
    size_t bytes = values::text_prefix(text, static_cast<size_t>(length), static_cast<size_t>(width), code_page, &count);
    if (chars) *chars = static_cast<int32_t>(count);
    return static_cast<int32_t>(bytes);
}

}  // extern "C"
