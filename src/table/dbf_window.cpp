// The record window of tables opened denying others write access
// (dbf_window.h): filled in one read from the record asked for onwards, or
// backwards up to it, when that record follows or precedes the one read
// before; any other read goes to the file, so that reads in key order do not
// fetch 64 KiB a record.
#include "table/dbf_window.h"
#include "table/dbf_opened.h"

#include <cstring>

#include "host/host.h"
#include "table/dbf.h"

namespace tabulo::dbf {

namespace {

size_t record_bytes(const DBF* dbf) { return static_cast<size_t>(dbf->h.record_length); }

bool holds(const Window& w, int32_t rec_no) { return w.count > 0 && rec_no >= w.first && rec_no - w.first < w.count; }

// Fills the window with the run of records that starts (forward) or ends at
// rec_no. False when no window can be had: the record is then read alone.
bool fill(DBF* dbf, Window& w, int32_t rec_no, bool forward, int16_t* code) {
    if (!w.bytes) {
        int32_t per = kWindowBytes / dbf->h.record_length;
        w.capacity = per > 0 ? per : 1;
        w.bytes = static_cast<char*>(host::ops().alloc(static_cast<size_t>(w.capacity) * record_bytes(dbf)));
        if (!w.bytes) return false;
    }
    int32_t first = forward ? rec_no : (rec_no > w.capacity ? rec_no - w.capacity + 1 : 1);
    int32_t left = file_records(dbf) - first + 1;
    int32_t n = forward ? (left < w.capacity ? left : w.capacity) : rec_no - first + 1;
    int32_t partial = 0;
    int32_t got = dbf_read_records(dbf, first, n, w.bytes, &partial);
    w.count = 0;
    if (got < 0) {
        *code = static_cast<int16_t>(got);
        return true;
    }
    w.first = first;
    w.count = got;
    return true;
}

}  // namespace

bool keeps_records(const DBF* dbf) { return host::denies_others_write(dbf->open_mode); }

bool window_get(DBF* dbf, int32_t rec_no, char* record, int16_t* code) {
    if (!keeps_records(dbf) || dbf->h.record_length < 1) return false;
    Window& w = window_of(dbf);
    const int32_t before = w.last;
    w.last = rec_no;
    *code = 0;
    if (!holds(w, rec_no)) {
        const bool forward = before > 0 && rec_no == before + 1;
        const bool backward = before > 0 && rec_no == before - 1;
        if ((!forward && !backward) || !fill(dbf, w, rec_no, forward, code)) return false;
        if (*code != 0) return true;
        // The file ends before the record's end: it is read alone, as usual.
        if (!holds(w, rec_no)) return false;
    }
    std::memcpy(record, w.bytes + static_cast<size_t>(rec_no - w.first) * record_bytes(dbf), record_bytes(dbf));
    return true;
}

void window_wrote(DBF* dbf, const char* record, bool written) {
    Window& w = window_of(dbf);
    if (!written) {
        w.count = 0;
        return;
    }
    if (holds(w, w.at))
        std::memcpy(w.bytes + static_cast<size_t>(w.at - w.first) * record_bytes(dbf), record, record_bytes(dbf));
}

void window_release(DBF* dbf) {
    Window& w = window_of(dbf);
    if (w.bytes) host::ops().release(w.bytes);
    w.bytes = nullptr;
    w.count = 0;
}

}  // namespace tabulo::dbf
