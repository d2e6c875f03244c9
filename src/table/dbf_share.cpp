// Steps of a table that other handles may change at the same time: the
// header taken again from the file at the start of each step, and the
// change counter in it raised around the step's writes, as a sequence lock
// is, so that every handle can tell what changed since it looked.
#include <new>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_opened.h"

namespace tabulo {

namespace {

using Held = std::unordered_map<int32_t, std::vector<char>>;

Held* held_of(const DBF* dbf) { return static_cast<Held*>(dbf::share_of(dbf).held); }
Held* kept_of(const DBF* dbf) { return static_cast<Held*>(dbf::share_of(dbf).before); }

void release_kept(DBF* dbf) {
    delete kept_of(dbf);
    dbf::share_of(dbf).before = nullptr;
}

int64_t offset_of(const DBF* dbf, int32_t rec_no) {
    return static_cast<uint16_t>(dbf->h.header_length) + static_cast<int64_t>(dbf->h.record_length) * (rec_no - 1);
}

}  // namespace

bool dbf_held_get(const DBF* dbf, int32_t rec_no, char* record) {
    const Held* h = held_of(dbf);
    if (!h) return false;
    auto it = h->find(rec_no);
    if (it == h->end()) return false;
    std::copy(it->second.begin(), it->second.end(), record);
    return true;
}

int16_t dbf_held_put(DBF* dbf, int32_t rec_no, const char* record) {
    try {
        Held* h = held_of(dbf);
        if (!h) {
            h = new Held;
            dbf::share_of(dbf).held = h;
        }
        (*h)[rec_no].assign(record, record + dbf->h.record_length);
        return DB_OK;
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "FHOLD");
    }
}

void dbf_held_release(DBF* dbf) {
    delete held_of(dbf);
    dbf::share_of(dbf).held = nullptr;
}

void dbf_share_release(DBF* dbf) {
    dbf_held_release(dbf);
    release_kept(dbf);
}

size_t dbf_held_bytes(const DBF* dbf) {
    const Held* h = held_of(dbf);
    return h ? h->size() * (static_cast<size_t>(static_cast<uint16_t>(dbf->h.record_length)) + 48) : 0;
}

void dbf_txn_begin(DBF* dbf) { dbf::share_of(dbf).txn = true; }

int16_t dbf_txn_commit(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    s.txn = false;
    const bool memo = dbf->dbt && dbf->dbt->number_of_block != s.memo_blocks;
    if (held_of(dbf) || memo || dbf->h.number_of_record != s.records) {
        if (int16_t r = dbf_mark_changing(dbf)) return r;
    }
    if (Held* h = held_of(dbf)) {
        for (const auto& [rec_no, image] : *h)
            if (int16_t r = _dbf_modify(dbf, rec_no, image.data())) return r;
    }
    dbf_held_release(dbf);
    return DB_OK;
}

void dbf_txn_rollback(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    s.txn = false;
    s.in_step = false;
    s.raised = false;
    dbf_held_release(dbf);
    const host::Ops& os = host::ops();
    if (dbf->h.number_of_record > s.records) {
        // Cut where the counted records end, as an append refused is.
        dbf->h.number_of_record = s.records + 1;
        dbf_undo_append(dbf);
    }
    if (dbf->dbt && dbf->dbt->number_of_block > s.memo_blocks) {
        // The memos' counter went to the file before their blocks: it goes
        // back, and the file ends where the old counter says.
        dbf->dbt->number_of_block = s.memo_blocks;
        _dbt_write_counter(dbf->dbt, s.memo_blocks);
        int64_t end = static_cast<int64_t>(s.memo_blocks) * 512;
        if (os.size(dbf->dbt->fd) > end) os.truncate(dbf->dbt->fd, end);
        dbt_forget_length(dbf->dbt);
    }
}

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
    release_kept(dbf);
}

int16_t dbf_keep_before(DBF* dbf, int32_t rec_no) {
    dbf::Share& s = dbf::share_of(dbf);
    // Records past the step's first count are its own appends.
    if (!s.in_step || rec_no > s.records) return DB_OK;
    const host::Ops& os = host::ops();
    const int32_t length = dbf->h.record_length;
    try {
        Held* k = kept_of(dbf);
        if (!k) {
            k = new Held;
            s.before = k;
        }
        if (k->count(rec_no)) return DB_OK;
        std::vector<char> image(static_cast<size_t>(length));
        const int64_t at = offset_of(dbf, rec_no);
        if (os.seek(dbf->fd, at) != at || os.read(dbf->fd, image.data(), length) != length)
            return TB_FAIL(DB_ERR_IO, "FSHARE");
        (*k)[rec_no] = std::move(image);
        return DB_OK;
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "FSHARE");
    }
}

int16_t dbf_step_undo(DBF* dbf) {
    dbf::Share& s = dbf::share_of(dbf);
    s.in_step = false;
    s.raised = false;
    s.txn = false;
    const host::Ops& os = host::ops();
    int16_t result = DB_OK;
    if (Held* k = kept_of(dbf)) {
        for (const auto& [rec_no, image] : *k) {
            const int64_t at = offset_of(dbf, rec_no);
            if (os.seek(dbf->fd, at) != at ||
                os.write(dbf->fd, image.data(), static_cast<int32_t>(image.size())) != static_cast<int32_t>(image.size()))
                result = TB_FAIL(DB_ERR_IO, "FSHARE");
        }
    }
    dbf_held_release(dbf);
    if (dbf->h.number_of_record > s.records) {
        // The appended records leave as one an index refused leaves: the
        // count drops and the file is cut where the counted records end.
        dbf->h.number_of_record = s.records + 1;
        if (int16_t r = dbf_undo_append(dbf); r != DB_OK && result == DB_OK) result = r;
    }
    if (dbf->dbt) dbf->dbt->number_of_block = s.memo_blocks;
    // Past the step's first counter, never back to it: a reader that ran
    // unlocked through the undone writes must see that something moved; even,
    // though the step may have begun from an odd one a dead writer left.
    dbf::set_counter(dbf->h, (s.counter + 2) & ~1u);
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
