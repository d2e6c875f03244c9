// The counting and fault-injecting host: each entry counts its call, asks
// the plan whether this call fails (or ends the process), and otherwise
// forwards to the host below.
#include "host/fault_host.h"

#include <cstdlib>

namespace tabulo::host {

namespace {

// Stands between the engines and a lower host, so that a plan can pick which call goes wrong. Most
// entries ask hit() first and then either return their own failure value or pass the arguments on
// to below(). The counts, the plan and the lower host sit in one shared state, with no locking.
// FaultHost::Scope clears that state and installs the table; plan() is then called to arm a
// failure, and the counters are read before the scope ends.
struct State {
    const Ops* below = nullptr;
    FaultPlan plan;
    std::array<int64_t, static_cast<size_t>(Call::count_)> calls{};
    int64_t counted = 0;
    bool injected = false;
    Call injected_call = Call::count_;
};

State state;

const Ops& below() { return state.below ? *state.below : posix(); }

// Counts a call of kind c and tells whether it is to fail.
bool hit(Call c) {
    // Counted before the plan is looked at, so calls outside the mask and calls that fail are
    // included.
    ++state.calls[static_cast<size_t>(c)];
    // The countdown moves only for kinds in the mask and while fail_at is positive.
    if (!(state.plan.mask & bit(c)) || state.plan.fail_at <= 0) return false;
    ++state.counted;
    // With read and write in the mask and fail_at 3, the calls read, seek, write, read bring
    // counted to 1, 1, 2, 3, and the last read fails. A further write makes it 4 and fails only if
    // persistent is set.
    bool fails = state.counted == state.plan.fail_at ||
                 (state.plan.persistent && state.counted > state.plan.fail_at);
    // No handler runs and no buffer is flushed: the files stay as the calls
    // before this one left them.
    if (fails && state.plan.end_process) std::_Exit(kEndedStatus);
    // Must come before injected is set, so that later failures of a persistent plan keep the first
    // kind.
    if (fails && !state.injected) state.injected_call = c;
    if (fails) state.injected = true;
    return fails;
}

int16_t f_open(const char* path, int16_t mode) { return hit(Call::open) ? -1 : below().open(path, mode); }
int16_t f_creat(const char* path, int16_t perm) { return hit(Call::creat) ? -1 : below().creat(path, perm); }
int32_t f_read(int16_t h, void* buf, int32_t n) { return hit(Call::read) ? -1 : below().read(h, buf, n); }

int32_t f_write(int16_t h, const void* buf, int32_t n) {
    if (!hit(Call::write)) return below().write(h, buf, n);
    // For n = 5, 2 bytes are passed on; for n = 1, none. The caller gets -1 either way.
    if (state.plan.short_write && n > 1) below().write(h, buf, n / 2);  // part reaches the disk
    return -1;
}

int64_t f_seek(int16_t h, int64_t off) { return hit(Call::seek) ? -1 : below().seek(h, off); }
int16_t f_eof(int16_t h) { return hit(Call::eof) ? -1 : below().eof(h); }

int16_t f_close(int16_t h) {
    // A failed close still releases the handle, as the host would.
    int16_t r = below().close(h);
    return hit(Call::close) ? -1 : r;
}

int64_t f_size(int16_t h) { return hit(Call::size) ? -1 : below().size(h); }
int16_t f_truncate(int16_t h, int64_t len) { return hit(Call::truncate) ? -1 : below().truncate(h, len); }
int16_t f_claim_writing(int16_t h, int16_t on) {
    return hit(Call::claim_writing) ? -1 : below().claim_writing(h, on);
}
int16_t f_others_writing(int16_t h) { return hit(Call::others_writing) ? -1 : below().others_writing(h); }

// Failure here is 0, which the caller sees as a missing directory.
int16_t f_dir_exists(const char* path) { return hit(Call::dir_exists) ? 0 : below().dir_exists(path); }
int16_t f_lock(int16_t h, int64_t off, int64_t len) { return hit(Call::lock) ? -1 : below().lock(h, off, len); }
int16_t f_unlock(int16_t h, int64_t off, int64_t len) { return hit(Call::unlock) ? -1 : below().unlock(h, off, len); }

void f_today(int* y, int* m, int* d) {
    // There is no failure value to return, so the date is delivered regardless, but the call still
    // advances the countdown and can end the process.
    hit(Call::today);
    below().today(y, m, d);
}

// Shares one kind with f_alloc, so a countdown on alloc runs across both.
void* f_alloc_zero(size_t n) { return hit(Call::alloc) ? nullptr : below().alloc_zero(n); }
void* f_alloc(size_t n) { return hit(Call::alloc) ? nullptr : below().alloc(n); }
void f_release(void* p) { below().release(p); }

void* f_stream_open(const char* path, const char* mode) {
    return hit(Call::stream_open) ? nullptr : below().stream_open(path, mode);
}
size_t f_stream_write(void* s, const void* buf, size_t n) {
    return hit(Call::stream_write) ? 0 : below().stream_write(s, buf, n);
}
int f_stream_close(void* s) { return below().stream_close(s); }
int16_t f_step_lock(int16_t h, int16_t kind, int32_t timeout_ms) { return below().step_lock(h, kind, timeout_ms); }

// A view refused: the caller reads the file instead.
const uint8_t* f_map_head(int16_t h) { return hit(Call::map_head) ? nullptr : below().map_head(h); }

// Filled by position, so the order must match the fields of Ops; swapping two entries of the same
// signature, such as f_alloc_zero and f_alloc, would still compile.
const Ops kFault = {
    f_open, f_creat, f_read, f_write, f_seek, f_eof, f_close, f_size, f_truncate,
    f_claim_writing, f_others_writing, f_dir_exists, f_lock, f_unlock,
    f_today, f_alloc_zero, f_alloc, f_release, f_stream_open, f_stream_write, f_stream_close,
    f_step_lock, f_map_head,
};

}  // namespace

// The default plan has fail_at 0, so nothing fails until plan() is called. below_host must not be
// this table itself, or each forwarded call would recurse without end.
void FaultHost::reset(const Ops* below_host) {
    state = State{};
    state.below = below_host;
}

// Restarts the countdown but keeps the per-kind totals and the lower host, so a plan can be set
// after some setup calls.
void FaultHost::plan(const FaultPlan& p) {
    state.plan = p;
    state.counted = 0;
    state.injected = false;
    state.injected_call = Call::count_;
}

Call FaultHost::injected_call() { return state.injected_call; }

const char* FaultHost::name(Call c) {
    // Indexed by the value of Call, so the order must follow the enum. Call::count_ gives "none",
    // which matches injected_call() when nothing has failed.
    static const char* const names[] = {"open", "creat", "read", "write", "seek", "eof", "close",
                                        "size", "truncate", "claim_writing", "others_writing",
                                        "dir_exists",
                                        "lock", "unlock", "today", "alloc", "stream_open",
                                        "stream_write", "map_head"};
    int i = static_cast<int>(c);
    return i >= 0 && i < static_cast<int>(Call::count_) ? names[i] : "none";
}

// c must be a real kind: count_ lies one past the end of the array.
int64_t FaultHost::calls(Call c) { return state.calls[static_cast<size_t>(c)]; }
int64_t FaultHost::counted() { return state.counted; }
bool FaultHost::injected() { return state.injected; }
const Ops& FaultHost::table() { return kFault; }

FaultHost::Scope::Scope(const Ops* below_host) {
    // State is cleared first, so the first call through the installed table already finds its
    // lower host.
    reset(below_host);
    previous_ = install(&kFault);
}

FaultHost::Scope::~Scope() {
    install(previous_);
    reset();
}

}  // namespace tabulo::host
