// The block window of a memo file opened denying others write access: no
// other program can change the file, so memos read one after another
// (record order mostly finds them in the order they were written) are
// served from 256 KiB read at once rather than from one read each. Any write
// through the descriptor empties the window, so it never holds stale bytes.
// Memo files opened in any other mode read every memo from the file.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::dbt {

inline constexpr int32_t kWindowBytes = 256 << 10;

struct Window {
    uint8_t* bytes;  // kWindowBytes; null until the first fill
    int64_t start;   // file offset of its first byte
    int32_t count;   // bytes it holds; 0 when none
    int64_t next;    // offset just past the last memo read; 0 before any
};

// What an open memo file keeps beside the DBT its table sees; _dbt_open
// allocates it whole, the DBT first, so the DBT pointer is the whole's.
struct Opened {
    DBT dbt;
    bool keeps;  // opened denying others write access
    Window window;
    bool sized;     // end holds the file's length: asked by an append, kept by its writes
    int64_t end;
    bool appended;  // this open appended a memo: the file's last block is its own
};

inline Opened& opened_of(DBT* dbt) { return *reinterpret_cast<Opened*>(dbt); }

// A run of the file's bytes from offset at: bytes and how many (negative
// when the read failed), and whether the file ends where the run does. From
// the window when it holds at, or when at follows the last memo read (the
// window is filled there); else one read of at most size bytes into chunk.
struct Run {
    const uint8_t* bytes;
    int32_t n;
    bool at_end;
};
Run read_run(DBT* dbt, int64_t at, uint8_t* chunk, int32_t size);
// The last memo read ended just before offset end: the next one read from
// there on counts as read in sequence.
void memo_read_to(DBT* dbt, int64_t end);
// A write through the descriptor: the window's bytes are no longer known.
void window_forget(DBT* dbt);
// Releases the window's bytes; the descriptor is being released.
void window_release(DBT* dbt);

}  // namespace tabulo::dbt
