// The memo window (dbt_window.h): filled in one read from the block a memo
// begins at, when that memo lies after the one read before and within a
// window's reach of it; a memo read out of sequence (key order, a lookup)
// reads only its own blocks.
#include "memo/dbt_window.h"

#include "host/host.h"

namespace tabulo::dbt {

namespace {

bool holds(const Window& w, int64_t at) { return w.count > 0 && at >= w.start && at - w.start < w.count; }

bool in_sequence(const Window& w, int64_t at) { return w.next > 0 && at >= w.next && at - w.next < kWindowBytes; }

// A window shorter than its room was filled up to the end of the file.
Run from_window(const Window& w, int64_t at) {
    int64_t skip = at - w.start;
    return {w.bytes + skip, static_cast<int32_t>(w.count - skip), w.count < kWindowBytes};
}

// A short read means the file ends there.
Run from_file(int16_t fd, int64_t at, uint8_t* into, int32_t size) {
    const host::Ops& os = host::ops();
    if (os.seek(fd, at) != at) return {into, -1, false};
    int32_t n = os.read(fd, into, size);
    return {into, n, n >= 0 && n < size};
}

}  // namespace

Run read_run(DBT* dbt, int64_t at, uint8_t* chunk, int32_t size) {
    Opened& o = opened_of(dbt);
    Window& w = o.window;
    if (!o.keeps) return from_file(dbt->fd, at, chunk, size);
    if (holds(w, at)) return from_window(w, at);
    if (!in_sequence(w, at)) return from_file(dbt->fd, at, chunk, size);
    if (!w.bytes) w.bytes = static_cast<uint8_t*>(host::ops().alloc(kWindowBytes));
    if (!w.bytes) return from_file(dbt->fd, at, chunk, size);
    Run r = from_file(dbt->fd, at, w.bytes, kWindowBytes);
    w.start = at;
    w.count = r.n > 0 ? r.n : 0;
    return r;
}

void memo_read_to(DBT* dbt, int64_t end) { opened_of(dbt).window.next = end; }

void window_forget(DBT* dbt) { opened_of(dbt).window.count = 0; }

void window_release(DBT* dbt) {
    Window& w = opened_of(dbt).window;
    if (w.bytes) host::ops().release(w.bytes);
    w.bytes = nullptr;
    w.count = 0;
}

}  // namespace tabulo::dbt
