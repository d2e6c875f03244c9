// Whole records by number: positioning, one transfer of record_length bytes
// (or of a run of records), and the record operations built from them; the
// table's mark, written once a session before its first record write; the
// undo of an append; and the transfer of a batch's gathered records, or
// their drop. Each operation is one seek and one transfer (the mark adds one
// header write a session); only a table opened denying others write access
// serves reads in sequence from its record window (dbf_window.h), and
// gathers appends in a batch when its front end asks (dbf_batch.h).
#include <cstring>

#include "common/error.h"
#include "host/host.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_opened.h"

namespace tabulo {

namespace {

// Bytes per record. A record_length below 1 (a file made elsewhere) leaves
// no room for the deletion flag and is refused before any buffer is touched.
int32_t record_bytes(const DBF* dbf) { return dbf->h.record_length; }
bool record_usable(const DBF* dbf) { return record_bytes(dbf) >= 1; }

// Records may be written only where they cannot overlap the header: a
// header length below the 32 header bytes and the terminator comes from a
// damaged file, and writing there would destroy the header.
bool record_writable(const DBF* dbf) {
    return record_usable(dbf) && static_cast<uint16_t>(dbf->h.header_length) >= dbf::kHeaderSize + 1;
}

// Where record rec_no (1-based) begins. 64-bit: record numbers above 32767
// and positions past any 16- or 32-bit bound stay exact.
int64_t record_offset(const DBF* dbf, int64_t rec_no) {
    return static_cast<int64_t>(static_cast<uint16_t>(dbf->h.header_length)) +
           static_cast<int64_t>(record_bytes(dbf)) * (rec_no - 1);
}

int16_t check_number(const DBF* dbf, int32_t rec_no) {
    if (rec_no <= 0) return TB_FAIL(DB_ERR_BOF, "FSEEK");
    if (rec_no > dbf->h.number_of_record) return TB_FAIL(DB_ERR_EOF, "FSEEK");
    return DB_OK;
}

// Before the first record write of a session the header goes out with the
// mark, so that a writer that never closes leaves a table that says so; in a
// step of a shared handle (dbf_step_begin) the first record write raises the
// change counter the same way. The mark is not written when it is there
// already (another writer's) or the byte holds another program's value;
// nothing is written through an open the host cannot write with. A written
// mark makes the close rewrite the header, which clears it.
int16_t mark_table(DBF* dbf) {
    if (!(dbf->open_mode & dbf::kWriteAccess)) return DB_OK;
    dbf::Share& s = dbf::share_of(dbf);
    const bool marking = dbf->h.filler[dbf::kMarkAt] == dbf::kUnmarked;
    const bool raising = s.in_step && !s.raised;
    const host::Ops& os = host::ops();
    // Claimed while this open may write, also when another writer marked
    // the table: a close clears the mark only when no other open claims.
    if (!s.claimed) {
        if (os.claim_writing(dbf->fd, 1) != 0) return TB_FAIL(DB_ERR_IO, "FMARK");
        s.claimed = true;
    }
    // A transaction leaves the header as it found it until its commit.
    if ((!marking && !raising) || s.txn) return DB_OK;
    if (os.seek(dbf->fd, 0) != 0) return TB_FAIL(DB_ERR_SEEK, "FMARK");
    DBF_HEADER h = dbf->h;
    // A step's header counts the records it began with until its end: a
    // commit writes its records before its index blocks, and a kill between
    // must not leave records counted that no index holds.
    h.number_of_record = s.in_step ? s.records : dbf::file_records(dbf);
    if (marking) h.filler[dbf::kMarkAt] = dbf::kMarked;
    // Odd within the step, also after a writer that died within its own left
    // the counter odd: readers take an even counter for a table at rest.
    if (raising) dbf::set_counter(h, (dbf::counter_of(h) + 1) | 1u);
    if (os.write(dbf->fd, &h, dbf::kHeaderSize) != dbf::kHeaderSize) return TB_FAIL(DB_ERR_IO, "FMARK");
    std::memcpy(dbf->h.filler, h.filler, sizeof h.filler);
    s.raised = s.raised || raising;
    if (!dbf->update) dbf->update = dbf::kHeaderDirty;
    return DB_OK;
}

// A new record's place must lie within one record of the end of the file: a
// damaged count would otherwise have the write grow the file to wherever it
// points. Only the count read from the file needs the check: once an append
// of this open went through, the count is the open's own.
int16_t check_place(const DBF* dbf, int64_t place) {
    // A shared step took the count from the file again: it is checked too,
    // but within a transaction, whose count is its own once it appended.
    const dbf::Share& s = dbf::share_of(dbf);
    if (dbf->update == dbf::kAppended && (!s.in_step || s.txn)) return DB_OK;
    int64_t size = host::ops().size(dbf->fd);
    if (size < 0) return TB_FAIL(DB_ERR_IO, "FAPND");
    if (place > size && place - size > record_bytes(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FAPND");
    return DB_OK;
}

// Cuts the file where the counted records end, so that a reader that reads
// to the end of the file meets no record beyond them. An empty table ends as
// a new one does, with a 0x00 after its terminator. Codes are not recorded.
int16_t cut_after_records(DBF* dbf) {
    const host::Ops& os = host::ops();
    int64_t end = record_offset(dbf, static_cast<int64_t>(dbf->h.number_of_record) + 1);
    if (dbf->h.number_of_record == 0) {
        static const uint8_t kEmptyTail = 0x00;
        if (os.seek(dbf->fd, end) != end) return DB_ERR_SEEK;
        if (os.write(dbf->fd, &kEmptyTail, 1) != 1) return DB_ERR_IO;
        ++end;
    }
    return os.truncate(dbf->fd, end) == 0 ? int16_t{DB_OK} : int16_t{DB_ERR_IO};
}

// Record rec_no (within the count) from where it is: the batch, the record
// window, or the file.
int16_t fetch(DBF* dbf, int32_t rec_no, char* record) {
    if (dbf::batch_copy(dbf, rec_no, 1, record) == 1) return DB_OK;
    if (dbf_held_get(dbf, rec_no, record)) return DB_OK;
    int16_t kept = 0;
    if (dbf::window_get(dbf, rec_no, record, &kept)) return kept;
    if (int16_t r = _dbf_seek(dbf, rec_no); r != DB_OK) return r;
    return _dbf_read(dbf, record);
}

}  // namespace

int16_t dbf_mark_changing(DBF* dbf) { return mark_table(dbf); }

int16_t _dbf_seek(DBF* dbf, int32_t rec_no) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FSEEK");
    if (int16_t r = check_number(dbf, rec_no); r != DB_OK) return r;
    int64_t at = record_offset(dbf, rec_no);
    if (at < 0 || host::ops().seek(dbf->fd, at) != at) return TB_FAIL(DB_ERR_SEEK, "FSEEK");
    dbf::window_of(dbf).at = rec_no;
    return DB_OK;
}

int32_t dbf_read_records(DBF* dbf, int32_t first, int32_t count, char* buf, int32_t* partial) {
    if (int16_t r = _dbf_seek(dbf, first); r != DB_OK) return r;
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FREAD");
    if (count < 1 || count > dbf->h.number_of_record - first + 1 || count > INT32_MAX / record_bytes(dbf))
        return TB_FAIL(DB_ERR_VALUE, "FREAD");
    // The file is read only as far as its own records: past them it may hold
    // a dead writer's uncounted ones where the batch's records will go.
    const int32_t on_file = dbf::file_records(dbf) - first + 1;
    const int32_t from_file = on_file < 0 ? 0 : on_file < count ? on_file : count;
    *partial = 0;
    if (from_file > 0) {
        int32_t n = host::ops().read(dbf->fd, buf, from_file * record_bytes(dbf));
        if (n < 0) return TB_FAIL(DB_ERR_IO, "FREAD");
        *partial = n % record_bytes(dbf);
        if (n / record_bytes(dbf) < from_file) return n / record_bytes(dbf);
    }
    return from_file + dbf::batch_copy(dbf, first + from_file, count - from_file,
                                       buf + static_cast<size_t>(from_file) * static_cast<size_t>(record_bytes(dbf)));
}

int16_t _dbf_read(DBF* dbf, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FREAD");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FREAD");
    int32_t want = record_bytes(dbf);
    int32_t n = host::ops().read(dbf->fd, record, want);
    if (n < 0) return TB_FAIL(DB_ERR_IO, "FREAD");
    if (n < want) return TB_FAIL(DB_ERR_EOF, "FREAD");  // the file ends inside the record
    return DB_OK;
}

int16_t _dbf_write(DBF* dbf, const char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FWRITE");
    if (!record_writable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FWRITE");
    int32_t want = record_bytes(dbf);
    // Fewer bytes stored than asked (a full disk) is a failure too.
    const bool written = host::ops().write(dbf->fd, record, want) == want;
    dbf::window_wrote(dbf, record, written);
    if (!written) return TB_FAIL(DB_ERR_IO, "FWRITE");
    if (!dbf->update) dbf->update = dbf::kHeaderDirty;
    return DB_OK;
}

int16_t _dbf_get(DBF* dbf, int32_t rec_no, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FGET");
    if (int16_t r = check_number(dbf, rec_no); r != DB_OK) return r;  // as _dbf_seek answers
    if (int16_t r = fetch(dbf, rec_no, record); r != DB_OK) return r;
    if (record[0] == dbf::kDeleted) return TB_FAIL(DB_ERR_DELETED, "FGET");
    return DB_OK;
}

int16_t _dbf_append(DBF* dbf, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FAPND");
    if (!record_writable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FAPND");
    if (dbf->h.number_of_record == INT32_MAX) return TB_FAIL(DB_ERR_EOF, "FAPND");
    if (dbf::batch_full(dbf)) return TB_FAIL(DB_ERR_VALUE, "FAPND");
    int64_t place = record_offset(dbf, static_cast<int64_t>(dbf->h.number_of_record) + 1);
    if (int16_t r = check_place(dbf, place); r != DB_OK) return r;
    // The mark goes out before the first record, gathered or not: a gathered
    // one may reach the file at any later call.
    if (int16_t r = mark_table(dbf); r != DB_OK) return r;
    if (dbf::batch_add(dbf, record)) {
        dbf->update = dbf::kAppended;
        return DB_OK;
    }
    ++dbf->h.number_of_record;
    if (int16_t r = _dbf_seek(dbf, dbf->h.number_of_record); r != DB_OK) {
        --dbf->h.number_of_record;
        return r;
    }
    record[0] = dbf::kLive;
    int16_t r = _dbf_write(dbf, record);
    if (r == DB_OK) {
        dbf->update = dbf::kAppended;
    } else {
        // Part of the record may have reached the disk: the write's code is
        // the one to report, whatever the cut gives.
        --dbf->h.number_of_record;
        cut_after_records(dbf);
    }
    return r;
}

int16_t dbf_undo_append(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FUNDO");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FUNDO");
    if (dbf->h.number_of_record < 1) return TB_FAIL(DB_ERR_BOF, "FUNDO");
    --dbf->h.number_of_record;
    if (dbf::batch_take_last(dbf)) return DB_OK;  // it never reached the file
    if (int16_t r = cut_after_records(dbf); r != DB_OK) return TB_FAIL(r, "FUNDO");
    return DB_OK;
}

int16_t dbf_write_gathered(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FBATCH");
    int32_t first = 0, count = 0;
    const char* bytes = dbf_gathered(dbf, &first, &count);
    if (count == 0) return DB_OK;
    if (int16_t r = _dbf_seek(dbf, first); r != DB_OK) return r;
    // At most 256 KiB, or one record of at most 32767 bytes.
    const int32_t want = count * record_bytes(dbf);
    if (host::ops().write(dbf->fd, bytes, want) != want) return TB_FAIL(DB_ERR_IO, "FBATCH");
    dbf::batch_of(dbf).count = 0;
    return DB_OK;
}

int16_t dbf_drop_gathered(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FBATCH");
    dbf::Batch& b = dbf::batch_of(dbf);
    if (b.count == 0) return DB_OK;
    dbf->h.number_of_record -= b.count;
    b.count = 0;
    if (int16_t r = cut_after_records(dbf); r != DB_OK) return TB_FAIL(r, "FBATCH");
    return DB_OK;
}

int16_t _dbf_modify(DBF* dbf, int32_t rec_no, const char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FMODIFY");
    if (int16_t r = check_number(dbf, rec_no); r != DB_OK) return r;
    if (rec_no > dbf::file_records(dbf)) return TB_FAIL(DB_ERR_VALUE, "FMODIFY");
    if (!record_writable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FWRITE");
    if (int16_t r = mark_table(dbf); r != DB_OK) return r;
    // A transaction holds a changed record of the file until its commit.
    if (dbf::share_of(dbf).txn && rec_no <= dbf::share_of(dbf).records) {
        if (int16_t r = dbf_held_put(dbf, rec_no, record); r != DB_OK) return r;
        if (!dbf->update) dbf->update = dbf::kHeaderDirty;
        return DB_OK;
    }
    if (int16_t r = dbf_keep_before(dbf, rec_no); r != DB_OK) return r;
    if (int16_t r = _dbf_seek(dbf, rec_no); r != DB_OK) return r;
    return _dbf_write(dbf, record);
}

int16_t _dbf_remove(DBF* dbf, int32_t rec_no, char* record) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FREMOVE");
    if (dbf->open_mode == dbf::kReadOnly) return TB_FAIL(DB_ERR_READONLY, "FREMOVE");
    if (!record_usable(dbf)) return TB_FAIL(DB_ERR_DEFINITION, "FREMOVE");
    if (record[0] == dbf::kDeleted) return TB_FAIL(DB_ERR_DELETED, "FREMOVE");
    record[0] = dbf::kDeleted;
    return _dbf_modify(dbf, rec_no, record);
}

int16_t _dbf_reclen(DBF* dbf) {
    if (!dbf) return TB_FAIL(DB_ERR_NODESC, "FRECLEN");
    return dbf->h.record_length;
}

}  // namespace tabulo
