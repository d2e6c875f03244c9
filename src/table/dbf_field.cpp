// Single fields by name inside a caller's record buffer: finding a field,
// and the conversions between each type's stored text and the caller's
// text, one row of getter and setter per type letter. Only memo fields reach
// a file, through the memo engine.
#include <cstring>

#include "common/error.h"
#include "common/text.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "memo/dbt_format.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_memo.h"
#include "table/dbf_opened.h"

namespace tabulo {

namespace {

// A field located in the record: offset + width never exceeds record_length.
struct Field {
    const STRUCT_DEF* sd;
    int32_t offset;
    int32_t width;
};

// Characters of a stored name: up to its first zero byte, or all 11.
uint8_t name_length(const STRUCT_DEF& sd) {
    uint8_t n = 0;
    while (n < sizeof sd.field_name && sd.field_name[n] != '\0') ++n;
    return n;
}

// Whether name is the stored name of slot's field (of length slot.length).
bool name_is(const STRUCT_DEF& sd, const dbf::FieldSlot& slot, const char* name) {
    for (uint8_t i = 0; i < slot.length; ++i)
        if (name[i] != sd.field_name[i]) return false;
    return name[slot.length] == '\0';
}

// The field's index, or -14 (module miss) or -29 when the descriptors place
// it past the end of the record (module reach): a file made elsewhere may.
// The field after the one found last is tried first; it is the answer when
// no field before it has its name, as a scan from the first would find.
int16_t find_field(DBF* dbf, const char* name, Field* f, const char* miss, const char* reach) {
    if (!name) return TB_FAIL(DB_ERR_NAME, miss);
    dbf::FieldIndex& index = dbf::fields_of(dbf);
    const dbf::FieldSlot* slots = index.slots;
    int32_t found = -1;
    if (int32_t guess = index.next < dbf->number_of_field ? index.next : 0;
        guess < dbf->number_of_field && slots[guess].first && name_is(dbf->sd[guess], slots[guess], name))
        found = guess;
    for (int32_t i = 0; found < 0 && i < dbf->number_of_field; ++i)
        if (name_is(dbf->sd[i], slots[i], name)) found = i;
    if (found < 0) return TB_FAIL(DB_ERR_NAME, miss);
    const STRUCT_DEF& sd = dbf->sd[found];
    const int32_t offset = slots[found].offset;
    if (offset + sd.field_length > dbf->h.record_length) return TB_FAIL(DB_ERR_DEFINITION, reach);
    *f = {&sd, offset, sd.field_length};
    index.next = found + 1;
    return static_cast<int16_t>(found);
}

// Fixed-width types (D, L, M) keep to the stored width even when a file made
// elsewhere gives them another: a byte beyond it reads as a blank and is
// never written.
char stored(const Field& f, const char* record, int32_t i) {
    return i < f.width ? record[f.offset + i] : ' ';
}

void put_fixed(const Field& f, char* record, const char* text, int32_t n) {
    std::memcpy(record + f.offset, text, static_cast<size_t>(n < f.width ? n : f.width));
}

// The number right-aligned in the field's width, as _num2str lays it out for
// the field's decimals. Layouts a file made elsewhere may carry (decimals out
// of range, widths beyond what the work area holds) are clamped, then the
// text is cut or blank-padded to the width. A number whose integer part does
// not fit is refused with -27 under module, the field unchanged.
int16_t put_number(const Field& f, char* record, double num, const char* module) {
    int32_t decimals = f.sd->decimal_length;
    int32_t ints = decimals > 0 ? f.width - decimals - 1 : f.width;
    int32_t fracs = decimals > 0 ? decimals : 0;
    ints = ints < 0 ? 0 : (ints > 78 ? 78 : ints);
    fracs = fracs > 78 - ints ? 78 - ints : fracs;
    if (!num_fits(num, static_cast<int16_t>(ints))) return TB_FAIL(DB_ERR_VALUE, module);
    char text[80];
    _num2str(num, static_cast<int16_t>(ints), static_cast<int16_t>(fracs), text);
    _numzero(text);
    int32_t len = static_cast<int32_t>(std::strlen(text));
    char* field = record + f.offset;
    if (len >= f.width) {
        std::memcpy(field, text, static_cast<size_t>(f.width));
    } else {
        std::memset(field, ' ', static_cast<size_t>(f.width - len));
        std::memcpy(field + (f.width - len), text, static_cast<size_t>(len));
    }
    return DB_OK;
}

// ---- Getters: the stored text as handed out. ----------------------------------
int16_t get_text(const DBF*, const Field& f, const char* record, char* data) {
    std::memcpy(data, record + f.offset, static_cast<size_t>(f.width));
    data[f.width] = '\0';
    return DB_OK;
}

int16_t get_date(const DBF*, const Field& f, const char* record, char* data) {
    static constexpr int kFrom[10] = {0, 1, 2, 3, -1, 4, 5, -1, 6, 7};  // -1: a slash
    for (int i = 0; i < 10; ++i) data[i] = kFrom[i] < 0 ? '/' : stored(f, record, kFrom[i]);
    data[10] = '\0';
    return DB_OK;
}

int16_t get_logical(const DBF*, const Field& f, const char* record, char* data) {
    data[0] = stored(f, record, 0);
    data[1] = '\0';
    return DB_OK;
}

int16_t get_memo(const DBF* dbf, const Field& f, const char* record, char* data) {
    char digits[dbf::kMemoWidth];
    for (int32_t i = 0; i < dbf::kMemoWidth; ++i) digits[i] = stored(f, record, i);
    // Blanks read as block 0, which the memo engine refuses (-3).
    int64_t block = dbf_memo_block(digits, dbf::kMemoWidth);
    if (block < 0) return TB_FAIL(DB_ERR_DEFINITION, "FGETDATA");
    return _dbt_get(dbf->dbt, static_cast<int32_t>(block < INT32_MAX ? block : INT32_MAX), data);
}

// ---- Setters: the caller's text into the stored form. A refusal changes
// nothing in the record. ------------------------------------------------------------
int16_t set_char(const DBF*, const Field& f, char* record, const char* data) {
    size_t len = std::strlen(data);
    if (len > static_cast<size_t>(dbf::kCharWidthMax)) return TB_FAIL(DB_ERR_VALUE, "FSETDATA");
    size_t take = len < static_cast<size_t>(f.width) ? len : static_cast<size_t>(f.width);
    std::memcpy(record + f.offset, data, take);
    std::memset(record + f.offset + take, ' ', static_cast<size_t>(f.width) - take);
    return DB_OK;
}

int16_t set_num(const DBF*, const Field& f, char* record, const char* data) {
    if (std::strlen(data) > dbf::kNumTextMax) return TB_FAIL(DB_ERR_VALUE, "FSETDATA");
    return put_number(f, record, host::to_double(data), "FSETDATA");
}

// Eight characters are taken as YYYYMMDD unchecked; ten drop the two
// separators at positions 5 and 8, whatever they are.
int16_t set_date(const DBF*, const Field& f, char* record, const char* data) {
    size_t len = std::strlen(data);
    char date[dbf::kDateWidth];
    if (len == 8) {
        std::memcpy(date, data, 8);
    } else if (len == 10) {
        static constexpr int kFrom[8] = {0, 1, 2, 3, 5, 6, 8, 9};
        for (int i = 0; i < 8; ++i) date[i] = data[kFrom[i]];
    } else {
        return TB_FAIL(DB_ERR_VALUE, "FSETDATA");
    }
    put_fixed(f, record, date, dbf::kDateWidth);
    return DB_OK;
}

int16_t set_logical(const DBF*, const Field& f, char* record, const char* data) {
    const char* value = (data[0] == 'T' || data[0] == 't') ? "T" : "F";
    put_fixed(f, record, value, dbf::kLogicalWidth);
    return DB_OK;
}

// Every setting appends a new copy; the old one stays in the file unused.
// A text holding the end mark is refused: it would read back cut there.
int16_t set_memo(const DBF* dbf, const Field& f, char* record, const char* data) {
    const size_t len = std::strlen(data);
    if (dbf->dbt && dbt::text_end(data, len) < len) return DB_ERR_VALUE;
    int32_t block = _dbt_append(dbf->dbt, data);
    if (block < 1) return static_cast<int16_t>(block);
    char digits[dbf::kMemoWidth + 1];
    _num2str(static_cast<double>(block), dbf::kMemoWidth, 0, digits);
    _numzero(digits);
    put_fixed(f, record, digits, dbf::kMemoWidth);
    return DB_OK;
}

struct FieldKind {
    char letter;
    int16_t (*get)(const DBF* dbf, const Field& f, const char* record, char* data);
    int16_t (*set)(const DBF* dbf, const Field& f, char* record, const char* data);
};

constexpr FieldKind kKinds[] = {
    {'C', get_text, set_char},
    {'N', get_text, set_num},
    {'D', get_date, set_date},
    {'L', get_logical, set_logical},
    {'M', get_memo, set_memo},
};

// Null for a letter of none of the five types: such fields are left alone.
const FieldKind* kind_of(char letter) {
    for (const FieldKind& k : kKinds)
        if (k.letter == letter) return &k;
    return nullptr;
}

}  // namespace

void dbf::index_fields(DBF* dbf, size_t allocated) {
    auto* slots = reinterpret_cast<FieldSlot*>(dbf->sd + allocated);
    int32_t offset = 1;
    for (int32_t i = 0; i < dbf->number_of_field; ++i) {
        const STRUCT_DEF& sd = dbf->sd[i];
        slots[i] = {offset, name_length(sd), true};
        for (int32_t j = 0; j < i && slots[i].first; ++j)
            slots[i].first = !(slots[j].length == slots[i].length &&
                               std::memcmp(dbf->sd[j].field_name, sd.field_name, slots[i].length) == 0);
        offset += sd.field_length;
    }
    fields_of(dbf) = {slots, 0};
}

int16_t _dbf_fieldno(DBF* dbf, const char* fieldname, int16_t* offset) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FIELDNO");
    Field f;
    int16_t i = find_field(dbf, fieldname, &f, "FIELDNO", "FIELDNO");
    if (i >= 0 && offset) *offset = static_cast<int16_t>(f.offset);
    return i;
}

int16_t _dbf_get_data(DBF* dbf, const char* record, const char* fieldname, char* data) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FGETDATA");
    Field f;
    if (int16_t i = find_field(dbf, fieldname, &f, "FIELDNO", "FGETDATA"); i < 0) return i;
    const FieldKind* kind = kind_of(f.sd->field_type);
    return kind ? kind->get(dbf, f, record, data) : int16_t{DB_OK};
}

int16_t _dbf_set_data(DBF* dbf, char* record, const char* fieldname, const char* data) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSETDATA");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FSETDATA");
    Field f;
    if (int16_t i = find_field(dbf, fieldname, &f, "FIELDNO", "FSETDATA"); i < 0) return i;
    const FieldKind* kind = kind_of(f.sd->field_type);
    return kind ? kind->set(dbf, f, record, data) : int16_t{DB_OK};
}

int16_t dbf_set_field(DBF* dbf, char* record, int16_t field, const char* data) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSETDATA");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FSETDATA");
    if (field < 0 || field >= dbf->number_of_field) return TB_FAIL(DB_ERR_NAME, "FSETDATA");
    const STRUCT_DEF& sd = dbf->sd[field];
    const int32_t offset = dbf::fields_of(dbf).slots[field].offset;
    if (offset + sd.field_length > dbf->h.record_length) return TB_FAIL(DB_ERR_DEFINITION, "FSETDATA");
    const FieldKind* kind = kind_of(sd.field_type);
    return kind ? kind->set(dbf, Field{&sd, offset, sd.field_length}, record, data) : int16_t{DB_OK};
}

int16_t _dbf_set_numdata(DBF* dbf, char* record, const char* fieldname, double num) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSETNUM");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FSETNUM");
    Field f;
    if (int16_t i = find_field(dbf, fieldname, &f, "FSETNUM", "FSETNUM"); i < 0) return i;
    if (f.sd->field_type != 'N') return TB_FAIL(DB_ERR_DEFINITION, "FSETNUM");
    return put_number(f, record, num, "FSETNUM");
}

int16_t _dbf_set_today(DBF* dbf, char* record, const char* fieldname) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSETTODY");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FSETTODY");
    Field f;
    if (int16_t i = find_field(dbf, fieldname, &f, "FIELDNO", "FSETTODY"); i < 0) return i;
    if (f.sd->field_type != 'D') return TB_FAIL(DB_ERR_VALUE, "FSETTODY");
    int year = 0, month = 0, day = 0;
    host::ops().today(&year, &month, &day);
    // Month and day keep their leading zeros: no _numzero here.
    char date[dbf::kDateWidth + 1];
    _num2str(year, 4, 0, date);
    _num2str(month, 2, 0, date + 4);
    _num2str(day, 2, 0, date + 6);
    put_fixed(f, record, date, dbf::kDateWidth);
    return DB_OK;
}

}  // namespace tabulo
