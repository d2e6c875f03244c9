// The POSIX host: DOS-style file services on open-file-description locks.
//
// Sharing modes. Every open marks its presence with shared (F_RDLCK) locks on
// single bytes of a reserved range far beyond any data offset (kShareBase):
//   +0 the file is open for reading     +1 the file is open for writing
//   +2 an open denies reading           +3 an open denies writing
//   +4 an open is changing the file (claim_writing)
//   +5 an open has a view of the file's first page (map_head)
//   +8 the turnstile and +9 the step lock of step_lock (below)
// Before it marks, a new open asks (F_OFD_GETLK) whether another open holds
// a mark that conflicts with its access and its deny bits, and fails if so.
// Marks belong to the open file description, so they hold across processes
// and vanish when the handle is closed. Checking and marking are two steps:
// threads of this process take them one at a time, but two opens racing in
// different processes may both succeed (and so may two read-only lockers).
//
// Step locks. A writer takes the turnstile, then the step byte, both
// exclusively, and lets the turnstile go; a reader passes the turnstile
// (shared) on its way to a shared step byte. A waiting writer holds the
// turnstile, so that readers coming after it wait behind it instead of
// keeping the step byte shared for ever. Waits poll, yielding the processor
// at first, then with a growing pause.
//
// Record locks. lock() asks whether any other description holds an
// overlapping lock, then places the strongest lock the descriptor allows
// (F_WRLCK when writable, else F_RDLCK). A per-handle table of held ranges
// refuses an overlapping lock by the same handle and an unlock of a range
// not locked in exactly that form.
#include <array>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/host.h"

namespace tabulo::host {

namespace {

constexpr off_t kShareBase = static_cast<off_t>(0x7000000000000000LL);
enum ShareByte { kReading = 0, kWriting = 1, kDenyRead = 2, kDenyWrite = 3, kChanging = 4, kViewing = 5, kTurnstile = 8, kStep = 9 };

// Bytes of the view map_head makes: one page, the mapping's unit.
constexpr size_t kViewBytes = 4096;
static_assert(kViewBytes >= static_cast<size_t>(kHeadBytes));

struct Range {
    int64_t off, len;
};

struct Handle {
    bool open = false;
    bool writable = false;
    int lock_fd = -1;         // descriptor holding the sharing marks (fd, or a read-only companion)
    int64_t pos = 0;
    std::vector<Range> held;  // record locks held through this handle
    void* head = nullptr;     // the view of map_head, once made
    bool head_refused = false;
};

// Indexed by descriptor number (a handle is an int16_t). Threads open and
// close files at once, each using its own handles: a slot changes only
// when its descriptor is made or given up, so lookups need no lock.
constexpr size_t kHandles = static_cast<size_t>(INT16_MAX) + 1;
std::array<std::atomic<Handle*>, kHandles> handles{};

Handle* lookup(int16_t h) {
    if (h < 0) return nullptr;
    return handles[static_cast<size_t>(h)].load(std::memory_order_acquire);
}

// The library's name form on this host: '\' separates like '/', and a drive
// prefix ("C:") is dropped.
std::string native_name(const char* path) {
    std::string s(path);
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// DOS names are not case-sensitive: when an existing file is asked for and
// the exact name is missing, the one entry of its directory whose name
// differs only in case is taken (a table DATA.DBF finds data.dbt).
std::string existing_name(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) return name;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found;
    int matches = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = e->d_name;
            ++matches;
        }
    }
    ::closedir(d);
    if (matches != 1) return name;
    return slash == std::string::npos ? found : name.substr(0, slash + 1) + found;
}

struct flock range_lock(short type, off_t start, off_t len) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0;
    return fl;
}

// True when another open file description holds a lock overlapping the range.
bool held_by_other(int fd, off_t start, off_t len) {
    struct flock fl = range_lock(F_WRLCK, start, len);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

bool mark(int fd, ShareByte b) {
    struct flock fl = range_lock(F_RDLCK, kShareBase + b, 1);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Held from a check to the lock it allows (the sharing marks, a record
// lock), so that two threads cannot both find the same bytes free.
std::mutex checking;

// Applies the sharing rules for an open with the given access and deny bits.
bool share(int fd, bool reads, bool writes, bool deny_read, bool deny_write) {
    std::lock_guard<std::mutex> hold(checking);
    if (reads && held_by_other(fd, kShareBase + kDenyRead, 1)) return false;
    if (writes && held_by_other(fd, kShareBase + kDenyWrite, 1)) return false;
    if (deny_read && held_by_other(fd, kShareBase + kReading, 1)) return false;
    if (deny_write && held_by_other(fd, kShareBase + kWriting, 1)) return false;
    return (!reads || mark(fd, kReading)) && (!writes || mark(fd, kWriting)) &&
           (!deny_read || mark(fd, kDenyRead)) && (!deny_write || mark(fd, kDenyWrite));
}

int16_t adopt(int fd, bool writable, int lock_fd) {
    if (fd > INT16_MAX) {
        if (lock_fd != fd && lock_fd >= 0) ::close(lock_fd);
        ::close(fd);
        return -1;
    }
    auto* hd = new (std::nothrow) Handle{true, writable, lock_fd, 0, {}};
    if (!hd) {
        if (lock_fd != fd && lock_fd >= 0) ::close(lock_fd);
        ::close(fd);
        return -1;
    }
    delete handles[static_cast<size_t>(fd)].exchange(hd, std::memory_order_acq_rel);
    return static_cast<int16_t>(fd);
}

int16_t posix_open(const char* path, int16_t mode) {
    std::string name = existing_name(native_name(path));
    bool writes = (mode & 0x02) || (mode & 0x04);
    bool reads = !(mode & 0x02);
    int flags = (mode & 0x02) ? O_WRONLY : (mode & 0x04) ? O_RDWR : O_RDONLY;
    if (mode & 0x80) flags |= O_CLOEXEC;
    // Without a wait: a FIFO planted under the name would hold the open
    // until some writer came. Only a regular file is taken.
    int fd = ::open(name.c_str(), flags | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read marks need a descriptor open for reading.
    int lock_fd = reads ? fd : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int sharing = mode & 0x70;
    bool deny_read = sharing == 0x10 || sharing == 0x30;
    bool deny_write = denies_others_write(mode);
    if (lock_fd >= 0 && !share(lock_fd, reads, writes, deny_read, deny_write)) {
        if (lock_fd != fd) ::close(lock_fd);
        ::close(fd);
        return -1;
    }
    return adopt(fd, writes, lock_fd);
}

// DOS permission bits: 0x100 readable, 0x80 writable. A DOS file is always
// readable, by anyone; so a new file here is readable (and, with 0x80,
// writable) by every account the umask lets in: 0x180 gives 0644 under
// umask 022, 0600 under 077.
mode_t creat_mode(int16_t perm) { return (perm & 0x80) ? 0666 : 0444; }

int16_t posix_creat(const char* path, int16_t perm) {
    std::string name = native_name(path);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, creat_mode(perm));
    if (fd < 0) return -1;
    // Truncate only when no other open denies writing or reading, nor has a
    // view of the file, which would fault once its page is gone. The view's
    // byte is held alone while the file is cut, so that no view begins then.
    struct flock cutting = range_lock(F_WRLCK, kShareBase + kViewing, 1);
    if (!share(fd, true, true, false, false) || fcntl(fd, F_OFD_SETLK, &cutting) != 0) {
        ::close(fd);
        return -1;
    }
    const bool cut = ::ftruncate(fd, 0) == 0;
    cutting.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &cutting);
    if (!cut) {
        ::close(fd);
        return -1;
    }
    return adopt(fd, true, fd);
}

int32_t posix_read(int16_t h, void* buf, int32_t n) {
    Handle* hd = lookup(h);
    if (!hd || n < 0) return -1;
    int32_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(h, static_cast<char*>(buf) + done, static_cast<size_t>(n - done), hd->pos);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<int32_t>(r);
        hd->pos += r;
    }
    return done;
}

int32_t posix_write(int16_t h, const void* buf, int32_t n) {
    Handle* hd = lookup(h);
    if (!hd || n < 0) return -1;
    int32_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(h, static_cast<const char*>(buf) + done, static_cast<size_t>(n - done), hd->pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;  // a full disk: fewer bytes than asked is a failure
        done += static_cast<int32_t>(r);
        hd->pos += r;
    }
    return done;
}

int64_t posix_seek(int16_t h, int64_t off) {
    Handle* hd = lookup(h);
    if (!hd || off < 0) return -1;
    hd->pos = off;
    return off;
}

int16_t posix_eof(int16_t h) {
    Handle* hd = lookup(h);
    struct stat st;
    if (!hd || ::fstat(h, &st) != 0) return -1;
    return hd->pos >= st.st_size ? 1 : 0;
}

int16_t posix_close(int16_t h) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    if (hd->lock_fd >= 0 && hd->lock_fd != h) ::close(hd->lock_fd);
    if (hd->head) ::munmap(hd->head, kViewBytes);
    // The slot is given up before the descriptor, whose number another
    // thread's open may take at once.
    handles[static_cast<size_t>(h)].store(nullptr, std::memory_order_release);
    delete hd;
    return ::close(h) == 0 ? 0 : -1;
}

int64_t posix_size(int16_t h) {
    struct stat st;
    if (!lookup(h) || ::fstat(h, &st) != 0) return -1;
    return st.st_size;
}

int16_t posix_truncate(int16_t h, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd || !hd->writable || len < 0) return -1;
    int r;
    do r = ::ftruncate(h, static_cast<off_t>(len));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int16_t posix_claim_writing(int16_t h, int16_t on) {
    Handle* hd = lookup(h);
    if (!hd || hd->lock_fd < 0) return -1;
    struct flock fl = range_lock(on ? F_RDLCK : F_UNLCK, kShareBase + kChanging, 1);
    return fcntl(hd->lock_fd, F_OFD_SETLK, &fl) == 0 ? 0 : -1;
}

int16_t posix_others_writing(int16_t h) {
    Handle* hd = lookup(h);
    if (!hd || hd->lock_fd < 0) return -1;
    struct flock fl = range_lock(F_WRLCK, kShareBase + kChanging, 1);
    if (fcntl(hd->lock_fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

int16_t posix_dir_exists(const char* path) {
    struct stat st;
    std::string name = native_name(path);
    if (name.empty()) name = "/";
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

bool overlaps(const Range& a, int64_t off, int64_t len) {
    return off < a.off + a.len && a.off < off + len;
}

int16_t posix_lock(int16_t h, int64_t off, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd || off < 0 || len <= 0 || off >= kShareBase || len > kShareBase - off) return -1;
    for (const Range& r : hd->held)
        if (overlaps(r, off, len)) return -1;
    std::lock_guard<std::mutex> hold(checking);
    if (held_by_other(h, off, len)) return -1;
    struct flock fl = range_lock(hd->writable ? F_WRLCK : F_RDLCK, off, len);
    if (fcntl(h, F_OFD_SETLK, &fl) != 0) return -1;
    hd->held.push_back({off, len});
    return 0;
}

int16_t posix_unlock(int16_t h, int64_t off, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    for (size_t i = 0; i < hd->held.size(); ++i) {
        if (hd->held[i].off != off || hd->held[i].len != len) continue;
        struct flock fl = range_lock(F_UNLCK, off, len);
        if (fcntl(h, F_OFD_SETLK, &fl) != 0) return -1;
        hd->held.erase(hd->held.begin() + static_cast<std::ptrdiff_t>(i));
        return 0;
    }
    return -1;
}

bool try_range(int fd, short type, off_t at) {
    struct flock fl = range_lock(type, at, 1);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Takes the lock of one reserved byte, polling until the deadline. A step
// lasts some microseconds: the first tries only yield the processor, so
// that a lock handed from one writer to another is taken at once, before
// the pauses begin.
bool wait_range(int fd, short type, off_t at, const struct timespec& deadline) {
    constexpr int kYields = 64;
    long pause_ns = 20000;
    for (int tries = 0;; ++tries) {
        if (try_range(fd, type, at)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return false;
        if (tries < kYields) {
            ::sched_yield();
            continue;
        }
        struct timespec pause = {0, pause_ns};
        ::nanosleep(&pause, nullptr);
        if (pause_ns < 2000000) pause_ns *= 2;
    }
}

int16_t posix_step_lock(int16_t h, int16_t kind, int32_t timeout_ms) {
    Handle* hd = lookup(h);
    if (!hd || hd->lock_fd < 0) return -1;
    if (kind == 0) {
        bool freed = try_range(h, F_UNLCK, kShareBase + kStep);
        if (hd->lock_fd != h) freed = try_range(hd->lock_fd, F_UNLCK, kShareBase + kStep) && freed;
        return freed ? 0 : -1;
    }
    const bool exclusive = kind == 2;
    if (exclusive && !hd->writable) return -1;
    const int fd = exclusive ? h : hd->lock_fd;
    const short type = exclusive ? F_WRLCK : F_RDLCK;
    struct timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t ms = timeout_ms < 0 ? 0 : timeout_ms;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    if (!wait_range(fd, type, kShareBase + kTurnstile, deadline)) return -1;
    bool taken = wait_range(fd, type, kShareBase + kStep, deadline);
    try_range(fd, F_UNLCK, kShareBase + kTurnstile);
    return taken ? 0 : -1;
}

// One page, shared with the file, so that another process's pwrite shows
// at once. Made when first asked for and only over a file that already
// holds the whole head (a page past the file's end faults when read; a
// file still shorter is asked again next time). The view's mark comes
// first and stays to the close: creat then refuses to cut the file to
// nothing under the view.
const uint8_t* posix_map_head(int16_t h) {
    Handle* hd = lookup(h);
    if (!hd || hd->lock_fd < 0) return nullptr;
    if (hd->head || hd->head_refused) return static_cast<const uint8_t*>(hd->head);
    struct stat st;
    if (::fstat(h, &st) != 0 || st.st_size < kHeadBytes) return nullptr;
    if (!mark(hd->lock_fd, kViewing)) {
        hd->head_refused = true;
        return nullptr;
    }
    void* view = MAP_FAILED;
    if (::fstat(h, &st) == 0 && st.st_size >= kHeadBytes)
        view = ::mmap(nullptr, kViewBytes, PROT_READ, MAP_SHARED, h, 0);
    if (view == MAP_FAILED) {
        struct flock fl = range_lock(F_UNLCK, kShareBase + kViewing, 1);
        fcntl(hd->lock_fd, F_OFD_SETLK, &fl);
        return nullptr;
    }
    hd->head = view;
    return static_cast<const uint8_t*>(view);
}

void posix_today(int* year, int* month, int* day) {
    time_t now = ::time(nullptr);
    struct tm tm = {};
    ::localtime_r(&now, &tm);
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

void* posix_alloc_zero(size_t n) { return std::calloc(1, n ? n : 1); }
void* posix_alloc(size_t n) { return std::malloc(n ? n : 1); }
void posix_release(void* p) { std::free(p); }

void* posix_stream_open(const char* path, const char* mode) {
    return std::fopen(native_name(path).c_str(), mode);
}
size_t posix_stream_write(void* stream, const void* buf, size_t n) {
    return std::fwrite(buf, 1, n, static_cast<FILE*>(stream));
}
int posix_stream_close(void* stream) { return std::fclose(static_cast<FILE*>(stream)) == 0 ? 0 : -1; }

const Ops kPosix = {
    posix_open, posix_creat, posix_read, posix_write, posix_seek, posix_eof, posix_close,
    posix_size, posix_truncate, posix_claim_writing, posix_others_writing, posix_dir_exists, posix_lock, posix_unlock, posix_today, posix_alloc_zero, posix_alloc,
    posix_release, posix_stream_open, posix_stream_write, posix_stream_close, posix_step_lock,
    posix_map_head,
};

}  // namespace

const Ops& posix() { return kPosix; }

}  // namespace tabulo::host
