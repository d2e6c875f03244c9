// The clean-block cache of an index opened denying others write access: no
// other program can change the file, so every block this handle read from
// it or wrote to it may be kept and served again instead of read. It lies
// below the 99 slots (their choice, recency and write-backs are untouched)
// and holds only images equal to the file's. Handles opened in any other
// mode have none and read every block they miss from the file.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::ndx {

// Blocks kept at most: 32 MiB of images, allocated as they are first used.
inline constexpr int32_t kCleanBlocks = 65536;

// Whether the open mode (DB_DENY_WRITE or DB_DENY_ALL) lets the handle keep
// clean blocks.
bool keeps_clean(const NDX* ndx);
// The kept image of block_no into out; false when none is kept.
bool clean_get(const NDX* ndx, int32_t block_no, uint8_t* out);
// Keeps image as the file's block block_no (read or written just now). A
// cache that cannot grow keeps nothing more.
void clean_put(NDX* ndx, int32_t block_no, const uint8_t* image);
// Forgets block_no: a write of it failed, so the file's bytes are unknown.
void clean_drop(NDX* ndx, int32_t block_no);
// Forgets every block (an index reset to empty reuses the numbers).
void clean_clear(NDX* ndx);
// Releases the cache; the descriptor is being released.
void clean_release(NDX* ndx);

}  // namespace tabulo::ndx
