// Opening, creating and closing tables: the DBF's birth from an existing
// file or a field list, and its death with the header brought up to date
// and the table's mark cleared.
// Every failure after the file was opened closes it and frees the DBF.
#include <cstring>

#include "common/error.h"
#include "common/fname.h"
#include "common/text.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_opened.h"

namespace tabulo {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory part of the name as the caller wrote it: up to and including
// the last separator when a file name follows it, else a bare drive ("A:"),
// else nothing. path holds TABULO_PATH_MAX bytes.
void directory_part(const char* database, char* path) {
    size_t len = strnlen(database, TABULO_PATH_MAX - 1);
    size_t sep = len;
    for (size_t i = len; i-- > 0;)
        if (is_separator(database[i])) {
            sep = i;
            break;
        }
    size_t keep = 0;
    if (sep < len && sep + 1 < len)
        keep = sep + 1;
    else if (len >= 2 && is_letter(database[0]) && database[1] == ':')
        keep = 2;
    std::memcpy(path, database, keep);
    path[keep] = '\0';
}

// Undoes _dbf_open and what followed it; a created file stays on disk.
DBF* abandon(DBF* dbf, int16_t code) {
    set_error(code);
    host::ops().close(dbf->fd);
    if (dbf->sd) host::ops().release(dbf->sd);
    dbf::window_release(dbf);
    host::ops().release(dbf);
    return nullptr;
}

// A zero-filled descriptor array, with room for the field index after it;
// one entry at least, so that a table of no fields does not depend on what
// the host gives for zero bytes.
size_t descriptor_count(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 1; }
STRUCT_DEF* descriptor_array(int32_t n) {
    return static_cast<STRUCT_DEF*>(host::ops().alloc_zero(dbf::descriptor_bytes(descriptor_count(n))));
}

// ---- Field list texts: the type letter and, for C and N, the width and
// decimals after it ("C20", "N10.2"); the text after D, L and M is not
// read. Whether the field is taken is dbf::field_check's rule. ---------------
struct Layout {
    int32_t width;
    int32_t decimals;
};

Layout layout_of(const char* type) {
    if (type[0] == 'C') return {host::to_long(type + 1), 0};
    if (type[0] != 'N') return {0, 0};
    char whole[dbf::kNumTextMax + 1];
    char frac[dbf::kNumTextMax + 1];
    size_t len = strnlen(type + 1, dbf::kNumTextMax);
    std::memcpy(whole, type + 1, len);
    whole[len] = '\0';
    _strsep(whole, frac, '.');
    return {host::to_long(whole), host::to_long(frac)};
}

// Fills sd from one (name, type) pair and adds its width to *record_length.
bool define_field(const char* name, const char* type, STRUCT_DEF* sd, int32_t* record_length) {
    if (!name || !type) return false;
    Layout layout = layout_of(type);
    int16_t width = dbf::field_check(name, type[0], layout.width, layout.decimals, nullptr, 0);
    if (width < 1 || *record_length + width > dbf::kRecordMax) return false;
    std::memcpy(sd->field_name, name, strnlen(name, dbf::kNameMax));
    sd->field_type = type[0];
    sd->field_length = static_cast<uint8_t>(width);
    sd->decimal_length = static_cast<int8_t>(layout.decimals);
    *record_length += width;
    return true;
}

// Pointers before the null one; counting stops once the list is too long.
size_t count_texts(const char* const* fields) {
    size_t n = 0;
    while (fields[n] && n <= 2 * static_cast<size_t>(dbf::kFieldsMax) + 1) ++n;
    return n;
}

int16_t write_new_file(DBF* dbf) {
    const host::Ops& os = host::ops();
    int32_t sd_bytes = dbf->number_of_field * dbf::kDescriptorSize;
    static const uint8_t kTail[2] = {dbf::kTerminator, 0x00};
    if (os.write(dbf->fd, &dbf->h, dbf::kHeaderSize) != dbf::kHeaderSize ||
        (sd_bytes > 0 && os.write(dbf->fd, dbf->sd, sd_bytes) != sd_bytes) ||
        os.write(dbf->fd, kTail, 2) != 2)
        return TB_FAIL(DB_ERR_IO, "FCREAT");
    return DB_OK;
}

}  // namespace

DBF* _dbf_open(const char* database, int16_t sw) {
    const host::Ops& os = host::ops();
    // The descriptor comes with its record window (dbf_window.h).
    auto* opened = static_cast<dbf::Opened*>(os.alloc_zero(sizeof(dbf::Opened)));
    DBF* dbf = opened ? &opened->dbf : nullptr;
    if (!dbf) {
        set_error(TB_FAIL(DB_ERR_NOMEM, "FOPEN"));
        return nullptr;
    }
    char name[TABULO_PATH_MAX];
    int16_t named = database ? _make_fname(database, "DBF", name) : TB_FAIL(DB_ERR_NAME, "FOPEN");
    if (set_error(named) != DB_OK) {
        os.release(dbf);
        return nullptr;
    }
    directory_part(database, dbf->path_of_dbf);
    if (static_cast<uint16_t>(sw) & dbf::kCreateBit) {
        dbf->fd = os.creat(name, dbf::kCreatePerm);
        dbf->open_mode = DB_READWRITE;
    } else {
        dbf->fd = os.open(name, sw);
        dbf->open_mode = sw;
    }
    if (dbf->fd < 0) {
        set_error(TB_FAIL(DB_ERR_DBF, "FOPEN"));
        os.release(dbf);
        return nullptr;
    }
    return dbf;
}

DBF* _dbf_ready(const char* database, int16_t sw) {
    DBF* dbf = _dbf_open(database, sw);
    if (!dbf) return nullptr;
    const host::Ops& os = host::ops();
    if (os.read(dbf->fd, &dbf->h, dbf::kHeaderSize) != dbf::kHeaderSize)
        return abandon(dbf, TB_FAIL(DB_ERR_IO, "FREADY"));
    int32_t fields = dbf::held_fields(dbf::field_count(dbf->h), os.size(dbf->fd));
    dbf->number_of_field = static_cast<int16_t>(fields);
    dbf->sd = descriptor_array(fields);
    if (!dbf->sd) return abandon(dbf, TB_FAIL(DB_ERR_NOMEM, "FREADY"));
    // A descriptor the file ends inside is read as far as it goes, the rest
    // left zero: not refused, as the record layout is taken from the header.
    if (fields > 0 && os.read(dbf->fd, dbf->sd, fields * dbf::kDescriptorSize) < 0)
        return abandon(dbf, TB_FAIL(DB_ERR_IO, "FREADY"));
    dbf::index_fields(dbf, descriptor_count(fields));
    if (dbf->h.has_memo_field == dbf::kVersionMemo) {
        dbf->dbt = _dbt_ready(database, sw);
        if (!dbf->dbt) return abandon(dbf, DB_ERR_IO);  // the memo engine records no module
    }
    dbf->update = 0;
    return dbf;
}

DBF* _dbf_creat(const char* database, const char* const* fields) {
    DBF* dbf = _dbf_open(database, static_cast<int16_t>(dbf::kCreateBit));
    if (!dbf) return nullptr;
    size_t texts = fields ? count_texts(fields) : 0;
    // A name left without its type text still makes a pair, refused below.
    size_t pairs = (texts + 1) / 2;
    if (!fields || pairs > static_cast<size_t>(dbf::kFieldsMax))
        return abandon(dbf, TB_FAIL(DB_ERR_DEFINITION, "FCREAT"));
    dbf->sd = descriptor_array(static_cast<int32_t>(pairs));
    if (!dbf->sd) return abandon(dbf, TB_FAIL(DB_ERR_NOMEM, "FCREAT"));
    dbf->number_of_field = static_cast<int16_t>(pairs);
    dbf->update = dbf::kHeaderDirty;
    dbf->h.has_memo_field = dbf::kVersionPlain;
    int32_t record_length = 1;
    for (size_t i = 0; i < pairs; ++i) {
        if (!define_field(fields[2 * i], fields[2 * i + 1], &dbf->sd[i], &record_length))
            return abandon(dbf, TB_FAIL(DB_ERR_DEFINITION, "FCREAT"));
        if (dbf->sd[i].field_type == 'M') dbf->h.has_memo_field = dbf::kVersionMemo;
    }
    dbf->h.record_length = static_cast<int16_t>(record_length);
    dbf->h.header_length = static_cast<int16_t>(dbf::kHeaderSize * static_cast<int32_t>(pairs) + 33);
    dbf::index_fields(dbf, descriptor_count(static_cast<int32_t>(pairs)));
    if (int16_t r = write_new_file(dbf); r != DB_OK) return abandon(dbf, r);
    if (dbf->h.has_memo_field == dbf::kVersionMemo) {
        dbf->dbt = _dbt_creat(database);
        // The memo engine's code stays in __db_error; the place is ours.
        if (!dbf->dbt) return abandon(dbf, TB_FAIL(last_error(), "FCREAT"));
    }
    return dbf;
}

// The header with the count of the file's records and today's date, as a
// close writes it (records a batch still gathers are not the file's); the
// close also clears the mark (another program's value of the byte stays),
// unless another open still claims the file for writing: the mark is theirs
// then too, and the last writer's close clears it.
static int16_t write_counted_header(DBF* dbf, bool closing) {
    const host::Ops& os = host::ops();
    if (os.seek(dbf->fd, 0) != 0) return DB_ERR_SEEK;
    int year = 1900, month = 0, day = 0;
    os.today(&year, &month, &day);
    int since = year - 1900;
    dbf->h.modify_date_yy = static_cast<uint8_t>(since < 0 ? 0 : since > 255 ? 255 : since);
    dbf->h.modify_date_mm = static_cast<uint8_t>(month);
    dbf->h.modify_date_dd = static_cast<uint8_t>(day);
    DBF_HEADER h = dbf->h;
    h.number_of_record = dbf::file_records(dbf);
    if (closing && h.filler[dbf::kMarkAt] == dbf::kMarked) {
        const int16_t others = os.others_writing(dbf->fd);
        if (others < 0) return DB_ERR_IO;
        if (others == 0) h.filler[dbf::kMarkAt] = dbf::kUnmarked;
    }
    if (os.write(dbf->fd, &h, dbf::kHeaderSize) != dbf::kHeaderSize) return DB_ERR_IO;
    dbf->h.filler[dbf::kMarkAt] = h.filler[dbf::kMarkAt];
    return DB_OK;
}

int16_t dbf_checkpoint(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FCHKPT");
    // The memo file's counter first: the records the new count takes in
    // may name blocks beyond the counter the file has now.
    if (dbf->dbt && dbf->dbt->update) {
        if (int16_t r = _dbt_write_first_block(dbf->dbt)) return r;
    }
    if (!dbf->update) return DB_OK;
    int16_t r = write_counted_header(dbf, false);
    return r == DB_OK ? r : TB_FAIL(r, "FCHKPT");
}

int16_t _dbf_finish(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FFINISH");
    const host::Ops& os = host::ops();
    // The memo file's counter before the header that clears the table's
    // mark: a table that says it was closed never names memo blocks past the
    // counter on disk, which the next memo would overwrite. When the counter
    // cannot be written, the header keeps the mark.
    int16_t memo = DB_OK;
    if (dbf->dbt && dbf->dbt->update && (memo = _dbt_write_first_block(dbf->dbt)) == DB_OK) dbf->dbt->update = 0;
    int16_t result = dbf->update ? write_counted_header(dbf, memo == DB_OK) : int16_t{DB_OK};
    if (result == DB_OK) result = memo;
    // The memo file closes before the table, whose close gives a shared
    // handle's step lock up: a counter written again there would undo the
    // counter of a writer that took the lock since.
    if (dbf->dbt) _dbt_finish(dbf->dbt);  // its result is not ours to report
    os.close(dbf->fd);
    if (dbf->sd) os.release(dbf->sd);
    dbf::window_release(dbf);
    dbf::batch_release(dbf);
    dbf_share_release(dbf);
    os.release(dbf);
    return result;
}

bool dbf_left_open(const DBF* dbf) { return dbf && dbf->h.filler[dbf::kMarkAt] == dbf::kMarked; }

}  // namespace tabulo
