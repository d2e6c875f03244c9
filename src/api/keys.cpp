// The key builder (module DMKKEY): field names of a key expression looked up
// in the table, their bytes (or, for a single numeric or date field, the
// 8-byte double of its text) laid one after another, a zero byte after.
#include "api/keys.h"
#include "api/handle.h"

#include <cstring>

#include "common/error.h"
#include "common/text.h"
#include "table/dbf.h"

namespace tabulo {

namespace {

constexpr size_t kExpressionMax = 100;  // the index header's expression field
constexpr size_t kNameMax = 10;         // a field name's longest form

// Where the key is being written, and how much of the buffer it may use.
struct KeyWriter {
    char* buf;
    size_t cap;  // bytes usable before the zero byte
    size_t pos;

    void put(const char* src, size_t n) {
        size_t room = pos < cap ? cap - pos : 0;
        size_t take = n < room ? n : room;
        std::memcpy(buf + pos, src, take);
        pos += n;  // logical length; bytes past cap are cut
    }
};

// The length of the expression's first word: up to the first blank or zero,
// never past the header field's 100 bytes (an expression read from a file
// need not be terminated).
size_t expression_length(const char* iexpr) {
    size_t n = 0;
    while (n < kExpressionMax && iexpr[n] != '\0' && iexpr[n] != ' ') ++n;
    return n;
}

// Adds the field named by name[0..len) to the key. compound: the key has
// several parts, so numeric and date fields give their text.
int16_t add_field(DBF* dbf, const char* name, size_t len, bool compound, const char* record,
                  KeyWriter& out) {
    char field[kNameMax + 1];
    size_t n = len < kNameMax ? len : kNameMax;
    std::memcpy(field, name, n);
    field[n] = '\0';

    int16_t offset = 0;
    int16_t no = _dbf_fieldno(dbf, field, &offset);
    if (no < 0) return no;
    const STRUCT_DEF& sd = dbf->sd[no];
    size_t width = sd.field_length;
    // The descriptors come from the file and are not checked against the
    // record length when the table is opened.
    if (offset < 1 || static_cast<size_t>(offset) + width > static_cast<uint16_t>(dbf->h.record_length))
        return TB_FAIL(DB_ERR_DEFINITION, "DMKKEY");
    const char* text = record + offset;

    switch (sd.field_type) {
    case 'C':
        out.put(text, width);
        return 0;
    case 'N':
    case 'D':
        if (compound) {
            out.put(text, width);
        } else {
            char num[8];
            _make_num_key(text, static_cast<int16_t>(width > 20 ? 20 : width), num);
            out.pos = 0;
            out.put(num, sizeof num);
        }
        return 0;
    default:
        return TB_FAIL(DB_ERR_DEFINITION, "DMKKEY");
    }
}

}  // namespace

int16_t db_make_key(DBF* dbf, const char* iexpr, const char* record, char* keybuf, size_t keybuf_size,
                    int16_t key_length) {
    if (!dbf || !iexpr || !record || !keybuf || keybuf_size == 0) return DB_ERR_NODESC;

    size_t len = expression_length(iexpr);
    bool compound = std::memchr(iexpr, '+', len) != nullptr;
    KeyWriter out{keybuf, keybuf_size - 1, 0};

    size_t start = 0;
    for (;;) {
        const void* plus = std::memchr(iexpr + start, '+', len - start);
        size_t end = plus ? static_cast<size_t>(static_cast<const char*>(plus) - iexpr) : len;
        int16_t rc = add_field(dbf, iexpr + start, end - start, compound, record, out);
        if (rc < 0) return rc;
        if (!plus) break;
        start = end + 1;  // an expression ending in '+' goes on to an empty name
    }

    size_t made = out.pos < out.cap ? out.pos : out.cap;
    size_t want = key_length > 0 ? static_cast<size_t>(key_length) : 0;
    if (want > out.cap) want = out.cap;
    if (made < want) {
        std::memset(keybuf + made, ' ', want - made);
        made = want;
    }
    keybuf[made] = '\0';
    return 0;
}

namespace api {

int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf) {
    if (!ndx) return DB_ERR_NODESC;
    return db_make_key(dbf, ndx->h.expression, record, keybuf, kKeyBuf, ndx->h.key_length);
}

bool same_key(const NDX* ndx, const char* a, const char* b) {
    int16_t len = ndx->h.key_length;
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    return std::memcmp(a, b, n < kKeyBuf ? n : kKeyBuf) == 0;
}

}  // namespace api

}  // namespace tabulo
