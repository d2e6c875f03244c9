// Steps of a table that other handles may change at the same time: the
// header taken again from the file at the start of each step, and the
// change counter in it raised around the step's writes, as a sequence lock
// is, so that every handle can tell what changed since it looked.
#include "common/error.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_opened.h"

namespace tabulo {

int16_t dbf_refresh(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSHARE");
    const host::Ops& os = host::ops();
    DBF_HEADER h;
    if (os.seek(dbf->fd, 0) != 0 || os.read(dbf->fd, &h, dbf::kHeaderSize) != dbf::kHeaderSize)
        return TB_FAIL(DB_ERR_IO, "FSHARE");
    // Another program that restructured the table made a different file.
    if (h.header_length != dbf->h.header_length || h.record_length != dbf->h.record_length)
        return TB_FAIL(DB_ERR_DEFINITION, "FSHARE");
    // The counter as this handle left it: nobody else wrote, and the count
    // this handle keeps is the truth (also when its last header write
    // failed). Otherwise the file's count is.
    if (dbf::counter_of(h) != dbf::counter_of(dbf->h)) {
        // Records a batch gathers are this handle's own; a shared handle has none.
        dbf->h.number_of_record = h.number_of_record + (dbf->h.number_of_record - dbf::file_records(dbf));
        dbf->h.modify_date_yy = h.modify_date_yy;
        dbf->h.modify_date_mm = h.modify_date_mm;
        dbf->h.modify_date_dd = h.modify_date_dd;
        dbf::set_counter(dbf->h, dbf::counter_of(h));
    }
    // The mark is set by the first writer and cleared by the last.
    dbf->h.filler[dbf::kMarkAt] = h.filler[dbf::kMarkAt];
    if (dbf->dbt && dbt_refresh(dbf->dbt) != DB_OK) return TB_FAIL(DB_ERR_IO, "FSHARE");
    return DB_OK;
}

void dbf_step_begin(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    s.in_step = true;
    s.raised = false;
    s.memo_blocks = dbf->dbt ? dbf->dbt->number_of_block : 0;
    s.records = dbf->h.number_of_record;
    s.counter = dbf::counter_of(dbf->h);
    s.before_no = 0;
}

int16_t dbf_keep_before(DBF* dbf, int32_t rec_no) {
    dbf::Share& s = dbf::share_of(dbf);
    // Records past the step's first count are its own appends.
    if (!s.in_step || s.before_no != 0 || rec_no > s.records) return DB_OK;
    const host::Ops& os = host::ops();
    const int32_t length = dbf->h.record_length;
    if (!s.before) s.before = static_cast<char*>(os.alloc(static_cast<size_t>(length)));
    if (!s.before) return TB_FAIL(DB_ERR_NOMEM, "FSHARE");
    const int64_t at = static_cast<uint16_t>(dbf->h.header_length) + static_cast<int64_t>(length) * (rec_no - 1);
    if (os.seek(dbf->fd, at) != at || os.read(dbf->fd, s.before, length) != length)
        return TB_FAIL(DB_ERR_IO, "FSHARE");
    s.before_no = rec_no;
    return DB_OK;
}

int16_t dbf_step_undo(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    s.in_step = false;
    s.raised = false;
    const host::Ops& os = host::ops();
    int16_t result = DB_OK;
    if (s.before_no != 0) {
        const int32_t length = dbf->h.record_length;
        const int64_t at =
            static_cast<uint16_t>(dbf->h.header_length) + static_cast<int64_t>(length) * (s.before_no - 1);
        if (os.seek(dbf->fd, at) != at || os.write(dbf->fd, s.before, length) != length)
            result = TB_FAIL(DB_ERR_IO, "FSHARE");
        s.before_no = 0;
    }
    if (dbf->h.number_of_record > s.records) {
        // The appended records leave as one an index refused leaves: the
        // count drops and the file is cut where the counted records end.
        dbf->h.number_of_record = s.records + 1;
        if (int16_t r = dbf_undo_append(dbf); r != DB_OK && result == DB_OK) result = r;
    }
    if (dbf->dbt) dbf->dbt->number_of_block = s.memo_blocks;
    dbf::set_counter(dbf->h, s.counter);
    if (int16_t r = dbf_checkpoint(dbf); r != DB_OK && result == DB_OK) result = r;
    return result;
}

int16_t dbf_step_end(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    const bool raised = s.in_step && s.raised;
    const bool memo = s.in_step && dbf->dbt && dbf->dbt->number_of_block != s.memo_blocks;
    s.in_step = false;
    s.raised = false;
    if (raised) {
        // The checkpoint writes the memo file's counter before the header
        // that counts the records naming its new blocks.
        const uint32_t before = dbf::counter_of(dbf->h);
        dbf::set_counter(dbf->h, before + 1);
        int16_t r = dbf_checkpoint(dbf);
        // Not written: the file holds the raised counter of the step's start.
        if (r != DB_OK) dbf::set_counter(dbf->h, before);
        return r;
    }
    if (memo) {
        if (int16_t r = _dbt_write_first_block(dbf->dbt)) return TB_FAIL(r, "FSHARE");
    }
    return DB_OK;
}

}  // namespace tabulo
