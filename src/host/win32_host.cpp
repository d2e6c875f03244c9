// The Win32 host: the DOS file services on their Win32 counterparts.
//
// Names reach CreateFileA as the library wrote them: backslashes, forward
// slashes and drive prefixes all mean what they mean to Windows.
//
// Sharing modes map one to one onto CreateFileA's share bits:
//   0x10 deny all      -> 0                     0x30 deny reading -> FILE_SHARE_WRITE
//   0x20 deny writing  -> FILE_SHARE_READ       0x40 deny nothing -> FILE_SHARE_READ | FILE_SHARE_WRITE
// Compatibility (0x00) and the values DOS leaves undefined (0x50-0x70)
// restrict nothing, as on the POSIX host. Windows enforces the bits across
// every handle of every process.
//
// Record locks are LockFile/UnlockFile: exclusive, owned by the handle,
// refused when any handle (this one included) holds an overlapping range,
// and undone only in exactly the form they were made. close() unlocks the
// ranges a handle still holds before closing it, so a following open sees
// them free at once rather than when the system gets round to it.
//
// A handle that claims a file as being changed (claim_writing) holds a
// shared LockFileEx lock on one byte far beyond any data (kWriterByte), so
// that others_writing() can tell whether another handle holds the claim.
//
// Handles are small numbers from 5 up (DOS keeps 0-4 for the standard
// devices), each naming a HANDLE and the position of the next transfer.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "host/host.h"

namespace tabulo::host {

namespace {

constexpr int16_t kFirstHandle = 5;
constexpr uint64_t kWriterByte = 0x7000000000000000ULL;

struct Range {
    int64_t off, len;
};

struct Handle {
    HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE when the slot is free
    int64_t pos = 0;                     // offset of the next read or write
    bool writer = false;                 // holds the shared lock on kWriterByte
    std::vector<Range> held;             // ranges locked through this handle
};

// Slot i is handle kFirstHandle + i. Threads open and close files at once,
// each using its own handles: a slot changes only when its handle is made
// or given up (under `numbering`, which picks the lowest free number), so
// lookups need no lock.
constexpr size_t kSlots = static_cast<size_t>(INT16_MAX) + 1 - kFirstHandle;
std::array<std::atomic<Handle*>, kSlots> handles{};
std::mutex numbering;

Handle* lookup(int16_t h) {
    if (h < kFirstHandle) return nullptr;
    return handles[static_cast<size_t>(h - kFirstHandle)].load(std::memory_order_acquire);
}

// Gives the HANDLE the lowest free number, or closes it and answers -1 when
// no number (or no memory) is left.
int16_t adopt(HANDLE file) {
    auto* hd = new (std::nothrow) Handle{file, 0, false, {}};
    std::lock_guard<std::mutex> hold(numbering);
    size_t i = 0;
    while (i < kSlots && handles[i].load(std::memory_order_relaxed)) ++i;
    if (!hd || i == kSlots) {
        delete hd;
        CloseHandle(file);
        return -1;
    }
    handles[i].store(hd, std::memory_order_release);
    return static_cast<int16_t>(i + kFirstHandle);
}

DWORD share_bits(int16_t mode) {
    switch (mode & 0x70) {
        case 0x10: return 0;
        case 0x20: return FILE_SHARE_READ;
        case 0x30: return FILE_SHARE_WRITE;
        default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

DWORD access_bits(int16_t mode) {
    if (mode & 0x02) return GENERIC_WRITE;
    if (mode & 0x04) return GENERIC_READ | GENERIC_WRITE;
    return GENERIC_READ;
}

// An OVERLAPPED naming the absolute offset of a transfer on a handle opened
// for synchronous I/O: the call still completes before it returns.
OVERLAPPED at(int64_t off) {
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(off) & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(off) >> 32);
    return ov;
}

// Takes (exclusive or shared) or releases the lock on kWriterByte.
bool writer_lock(HANDLE f, bool take, bool exclusive) {
    OVERLAPPED ov = at(static_cast<int64_t>(kWriterByte));
    if (!take) return UnlockFileEx(f, 0, 1, 0, &ov) != 0;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(f, flags, 0, 1, 0, &ov) != 0;
}

int16_t win32_open(const char* path, int16_t mode) {
    // DOS handles are inherited by child processes unless 0x80 says not.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, (mode & 0x80) ? FALSE : TRUE};
    HANDLE f = CreateFileA(path, access_bits(mode), share_bits(mode), &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    return adopt(f);
}

int16_t win32_creat(const char* path, int16_t perm) {
    // Without the owner's write bit (0x80) the new file is read only, as
    // DOS creates it with the read-only attribute.
    DWORD attributes = (perm & 0x80) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, attributes, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    return adopt(f);
}

int32_t win32_read(int16_t h, void* buf, int32_t n) {
    Handle* hd = lookup(h);
    if (!hd || n < 0) return -1;
    int32_t done = 0;
    while (done < n) {
        OVERLAPPED ov = at(hd->pos);
        DWORD got = 0;
        if (!ReadFile(hd->file, static_cast<char*>(buf) + done, static_cast<DWORD>(n - done), &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
        hd->pos += got;
    }
    return done;
}

int32_t win32_write(int16_t h, const void* buf, int32_t n) {
    Handle* hd = lookup(h);
    if (!hd || n < 0) return -1;
    int32_t done = 0;
    while (done < n) {
        OVERLAPPED ov = at(hd->pos);
        DWORD put = 0;
        if (!WriteFile(hd->file, static_cast<const char*>(buf) + done, static_cast<DWORD>(n - done), &put, &ov) ||
            put == 0)
            return -1;  // a full disk: fewer bytes than asked is a failure
        done += static_cast<int32_t>(put);
        hd->pos += put;
    }
    return done;
}

int64_t win32_seek(int16_t h, int64_t off) {
    Handle* hd = lookup(h);
    if (!hd || off < 0) return -1;
    hd->pos = off;
    return off;
}

int16_t win32_eof(int16_t h) {
    Handle* hd = lookup(h);
    LARGE_INTEGER size;
    if (!hd || !GetFileSizeEx(hd->file, &size)) return -1;
    return hd->pos >= size.QuadPart ? 1 : 0;
}

BOOL unlock_range(HANDLE f, const Range& r) {
    return UnlockFile(f, static_cast<DWORD>(r.off & 0xFFFFFFFF), static_cast<DWORD>(r.off >> 32),
                      static_cast<DWORD>(r.len & 0xFFFFFFFF), static_cast<DWORD>(r.len >> 32));
}

int16_t win32_close(int16_t h) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    for (const Range& r : hd->held) unlock_range(hd->file, r);
    if (hd->writer) writer_lock(hd->file, false, false);
    {
        OVERLAPPED ov = at(static_cast<int64_t>(kWriterByte) + 9);  // a step lock still held
        UnlockFileEx(hd->file, 0, 1, 0, &ov);
    }
    HANDLE f = hd->file;
    {
        std::lock_guard<std::mutex> hold(numbering);
        handles[static_cast<size_t>(h - kFirstHandle)].store(nullptr, std::memory_order_release);
    }
    delete hd;
    return CloseHandle(f) ? 0 : -1;
}

int64_t win32_size(int16_t h) {
    Handle* hd = lookup(h);
    LARGE_INTEGER size;
    if (!hd || !GetFileSizeEx(hd->file, &size)) return -1;
    return size.QuadPart;
}

int16_t win32_truncate(int16_t h, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd || len < 0) return -1;
    FILE_END_OF_FILE_INFO info = {};
    info.EndOfFile.QuadPart = len;
    return SetFileInformationByHandle(hd->file, FileEndOfFileInfo, &info, sizeof info) ? 0 : -1;
}

int16_t win32_claim_writing(int16_t h, int16_t on) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    if ((on != 0) == hd->writer) return 0;
    if (!writer_lock(hd->file, on != 0, false)) return -1;
    hd->writer = on != 0;
    return 0;
}

// Our own shared lock would block the probe, so it is let go for the moment
// of the test and taken again.
int16_t win32_others_writing(int16_t h) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    if (hd->writer) writer_lock(hd->file, false, false);
    bool free = writer_lock(hd->file, true, true);
    if (free) writer_lock(hd->file, false, true);
    if (hd->writer) hd->writer = writer_lock(hd->file, true, false);
    return free ? 0 : 1;
}

int16_t win32_dir_exists(const char* path) {
    // An empty directory part names the current directory.
    DWORD a = GetFileAttributesA(*path ? path : ".");
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int16_t win32_lock(int16_t h, int64_t off, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd || off < 0 || len <= 0 || len > INT64_MAX - off) return -1;
    if (!LockFile(hd->file, static_cast<DWORD>(off & 0xFFFFFFFF), static_cast<DWORD>(off >> 32),
                  static_cast<DWORD>(len & 0xFFFFFFFF), static_cast<DWORD>(len >> 32)))
        return -1;
    hd->held.push_back({off, len});
    return 0;
}

int16_t win32_unlock(int16_t h, int64_t off, int64_t len) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    for (size_t i = 0; i < hd->held.size(); ++i) {
        if (hd->held[i].off != off || hd->held[i].len != len) continue;
        if (!unlock_range(hd->file, hd->held[i])) return -1;
        hd->held.erase(hd->held.begin() + static_cast<std::ptrdiff_t>(i));
        return 0;
    }
    return -1;
}

// The step lock (host.h): a turnstile byte and the step byte after the
// writer byte, taken as the POSIX host does, polling until the deadline.
bool take_byte(HANDLE f, int64_t at_off, bool exclusive, ULONGLONG deadline) {
    DWORD pause = 1;
    for (;;) {
        OVERLAPPED ov = at(at_off);
        DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (LockFileEx(f, flags, 0, 1, 0, &ov)) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(pause);
        if (pause < 4) pause *= 2;
    }
}

bool free_byte(HANDLE f, int64_t at_off) {
    OVERLAPPED ov = at(at_off);
    return UnlockFileEx(f, 0, 1, 0, &ov) != 0;
}

int16_t win32_step_lock(int16_t h, int16_t kind, int32_t timeout_ms) {
    Handle* hd = lookup(h);
    if (!hd) return -1;
    const int64_t turnstile = static_cast<int64_t>(kWriterByte) + 8;
    const int64_t step = turnstile + 1;
    if (kind == 0) return free_byte(hd->file, step) ? 0 : -1;
    const bool exclusive = kind == 2;
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    if (!take_byte(hd->file, turnstile, exclusive, deadline)) return -1;
    bool taken = take_byte(hd->file, step, exclusive, deadline);
    free_byte(hd->file, turnstile);
    return taken ? 0 : -1;
}

void win32_today(int* year, int* month, int* day) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *year = t.wYear;
    *month = t.wMonth;
    *day = t.wDay;
}

void* win32_alloc_zero(size_t n) { return std::calloc(1, n ? n : 1); }
void* win32_alloc(size_t n) { return std::malloc(n ? n : 1); }
void win32_release(void* p) { std::free(p); }

void* win32_stream_open(const char* path, const char* mode) { return std::fopen(path, mode); }
size_t win32_stream_write(void* stream, const void* buf, size_t n) {
    return std::fwrite(buf, 1, n, static_cast<FILE*>(stream));
}
int win32_stream_close(void* stream) { return std::fclose(static_cast<FILE*>(stream)) == 0 ? 0 : -1; }

// No view: Windows refuses to cut a file while any view of it is mapped,
// and the table and the memo file are cut when appends are taken back, so
// shared handles here read their counters from the file under the step lock.
const uint8_t* win32_map_head(int16_t) { return nullptr; }

const Ops kWin32 = {
    win32_open, win32_creat, win32_read, win32_write, win32_seek, win32_eof, win32_close,
    win32_size, win32_truncate, win32_claim_writing, win32_others_writing, win32_dir_exists, win32_lock, win32_unlock, win32_today, win32_alloc_zero, win32_alloc,
    win32_release, win32_stream_open, win32_stream_write, win32_stream_close, win32_step_lock,
    win32_map_head,
};

}  // namespace

// The native host of this build. It answers to the name the host layer
// gives the native table (posix()), so the accessor, the fault host and the
// tests that wrap the native host need no Windows branch.
const Ops& posix() { return kWin32; }

}  // namespace tabulo::host
