// The record window of a table opened denying others write access: no other
// program can change the file, so records read in sequence (forwards or
// backwards) are read 64 KiB at a time and served from memory. Writes go to
// the file as always and into the window too, so that it stays exact. It
// holds records of the file only: those a batch gathered are read from the
// batch (dbf_batch.h). Tables opened in any other mode read every record
// from the file.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::dbf {

inline constexpr int32_t kWindowBytes = 64 << 10;

struct Window {
    char* bytes;       // capacity records; null until the first read in sequence
    int32_t capacity;  // records the window holds
    int32_t first;     // number of its first record
    int32_t count;     // records it holds; 0 when none
    int32_t last;      // the record the last read asked for; 0 before any
    int32_t at;        // the record the file's position was last set to
};

// Whether the open mode (DB_DENY_WRITE or DB_DENY_ALL) lets the table keep
// the records it read.
bool keeps_records(const DBF* dbf);
// Record rec_no (within the count) into record from the window, which is
// filled when the reads run in sequence. True when answered: *code is 0, or
// the code of the read that filled the window. False when the caller is to
// read the record from the file as usual.
bool window_get(DBF* dbf, int32_t rec_no, char* record, int16_t* code);
// After a write of the record the position names: its image replaces the
// window's; a failed write empties the window, since the file's bytes are
// then not known.
void window_wrote(DBF* dbf, const char* record, bool written);
// Releases the window's bytes; the descriptor is being released.
void window_release(DBF* dbf);

}  // namespace tabulo::dbf
