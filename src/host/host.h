// The host layer: every file access, lock, clock reading, allocation and
// diagnostic stream of the engines goes through the one table of functions
// returned by host::ops(). Tests install another table (see fault_host.h) to
// count calls or inject failures. Engines never include system headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulo::host {

// Open-mode bits understood by open(): access in the low bits (0x02 write
// only, else 0x04 read and write, else read only), sharing in 0x70, 0x80 no
// inheritance by child processes.
struct Ops {
    // Opens an existing file. Returns a handle (>= 0) or -1. The name is the
    // library's form ('\' or '/' separators, optional drive prefix). Fails
    // when the sharing mode conflicts with an open already there.
    int16_t (*open)(const char* path, int16_t mode);
    // Creates or truncates a file with the permission bits perm (0x180 is
    // owner read and write), opened for reading and writing, deny nothing.
    // Returns a handle or -1 (also when another open has a view of the
    // file from map_head, which the cut would leave faulting).
    int16_t (*creat)(const char* path, int16_t perm);
    // Reads up to n bytes at the handle's position. Returns the count read
    // (0 at end of file, less than n when the file ends first) or -1.
    int32_t (*read)(int16_t h, void* buf, int32_t n);
    // Writes n bytes at the handle's position. Returns n, or -1 on failure;
    // a write that stores fewer bytes than asked is a failure (-1).
    int32_t (*write)(int16_t h, const void* buf, int32_t n);
    // Moves the position to the absolute offset off. Returns off or -1.
    int64_t (*seek)(int16_t h, int64_t off);
    // 1 when the position is at or past the end of the file, 0 before it,
    // -1 on failure.
    int16_t (*eof)(int16_t h);
    // Closes the handle and releases its locks. 0 or -1.
    int16_t (*close)(int16_t h);
    // The file's length in bytes, or -1 on failure.
    int64_t (*size)(int16_t h);
    // Cuts (or extends with zeros) the file to len bytes; the position is
    // left as it was. 0 or -1.
    int16_t (*truncate)(int16_t h, int64_t len);
    // Claims the file as being changed through this handle (on nonzero), or
    // gives the claim up (on 0); closing the handle gives it up too. Claims
    // of several handles do not exclude each other. 0 or -1.
    int16_t (*claim_writing)(int16_t h, int16_t on);
    // 1 when another open of the same file, through another handle of this
    // process or of another one, holds the claim of claim_writing; 0 when
    // none does; -1 when the host cannot tell. Tells a writer that is still
    // changing a file from one that died and left it behind.
    int16_t (*others_writing)(int16_t h);
    // 1 when the directory exists, 0 otherwise.
    int16_t (*dir_exists)(const char* path);
    // Locks bytes [off, off+len) for this handle: refused (-1) while any
    // other handle, in this process or another, holds an overlapping lock,
    // and when this handle already holds an overlapping one. 0 on success.
    int16_t (*lock)(int16_t h, int64_t off, int64_t len);
    // Unlocks a range locked before in exactly that form through the same
    // handle. 0, or -1 for any other range.
    int16_t (*unlock)(int16_t h, int64_t off, int64_t len);
    // The local calendar date: year (e.g. 2026), month 1-12, day 1-31.
    void (*today)(int* year, int* month, int* day);
    // Heap: zero-filled and plain allocation (null on failure), release.
    void* (*alloc_zero)(size_t n);
    void* (*alloc)(size_t n);
    void (*release)(void* p);
    // Buffered stream output to a named file. open gives null on failure;
    // write returns the count of bytes written; close returns 0 or -1.
    void* (*stream_open)(const char* path, const char* mode);
    size_t (*stream_write)(void* stream, const void* buf, size_t n);
    int (*stream_close)(void* stream);
    // The step lock of a file shared by several handles (a byte range far
    // beyond any data, apart from the record locks): kind 2 takes it for
    // changing (no other holder), 1 for reading (beside other readers), 0
    // gives it up; closing the handle gives it up too. A taker waits up to
    // timeout_ms; a writer that waits is served before readers that come
    // after it. 0, or -1 when the time ran out or the host refused.
    int16_t (*step_lock)(int16_t h, int16_t kind, int32_t timeout_ms);
    // A read-only view of the file's first kHeadBytes bytes that shows what
    // any handle, of this process or another, writes there as soon as its
    // write returns, kept until the handle is closed (every call gives the
    // same view). Null when the host gives none (a file shorter than
    // kHeadBytes is asked again at the next call): the caller then reads the
    // file. While the view lasts, creat of the file fails; other programs
    // must not cut the file below kHeadBytes.
    const uint8_t* (*map_head)(int16_t h);
};

// Bytes of a file's view (map_head): a table's header and an index's first
// block.
constexpr int32_t kHeadBytes = 512;

// Whether an open mode's sharing bits deny other opens write access: deny
// all (0x10) or deny write (0x20), DB_DENY_ALL and DB_DENY_WRITE. What such
// an open reads stays true while it lasts, so the engines may keep it.
inline bool denies_others_write(int16_t mode) {
    int sharing = mode & 0x70;
    return sharing == 0x10 || sharing == 0x20;
}

// Whether the file exists and some open, of this process or another, has
// it open now: an open denying all others is refused where a plain read is
// not. A file made anew over such a one would be emptied under that open.
bool open_elsewhere(const char* path);

// The table in force: the POSIX host unless a test installed another.
const Ops& ops();
// Installs a table (null restores the POSIX host). Returns the previous one.
const Ops* install(const Ops* table);
// The POSIX host itself, for wrappers that forward to it.
const Ops& posix();

// Number conversions, independent of the process locale.
// Text to 32-bit integer: leading blanks, optional sign, digits up to the
// first non-digit; no digits give 0; out-of-range values saturate.
int32_t to_long(const char* s);
// Text to double: leading blanks, sign, digits, point, fraction, exponent,
// stopping at the first character that does not fit; 0.0 when none.
double to_double(const char* s);
// A finite double as 10 significant digits, correctly rounded (exact ties to even):
// digits receives 10 digit characters and a zero, *exponent the position of
// the decimal point relative to the first digit (0.05 gives "5000000000",
// -1), *negative the sign. Zero, infinities and NaN give "0000000000"
// with exponent 1.
void to_digits10(double value, char digits[11], int* exponent, bool* negative);

}  // namespace tabulo::host
