// Building a new index in one go: (key, record) pairs are gathered in record
// order, sorted (in memory up to a bound, beyond it in sorted runs kept in
// the index file past the tree's place, then merged), and the tree is written
// bottom-up, leaves left to right, each block once. The entries and their
// order are those that appending the pairs one by one with _ndx_append would
// give (equal keys newest first); only the shape differs: every block full
// but the last two of each level, which share what is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

struct NdxBuild;

// Memory the sort may use, keys with their record numbers and the sort's
// handles together: 64 MiB unless a test set another bound.
inline constexpr size_t kBuildMemory = size_t{64} << 20;
// Sets the bound (at least a few entries' worth is always used); returns the
// previous one. For tests of the path that spills sorted runs to the file.
size_t ndx_build_memory(size_t bytes);

// Starts a build into ndx, a new and empty index just made by _ndx_creat (its
// header is on disk marked as left open, so that a build that never ends
// leaves an index that says so). max_entries bounds the pairs to come.
// Null with *code -13 (no memory) or -25 (null ndx).
NdxBuild* ndx_build_start(NDX* ndx, int32_t max_entries, int16_t* code);
// Adds a pair; rec_no from 1 on, ascending from call to call. The key is the
// index's key_length bytes. -27 for a numeric key that is not a finite
// number (the build can go on), -13 without memory, -24 or -28 when a sorted run
// cannot be written, -24 when the tree would pass the file's block limit;
// after a failure the build can only be finished.
int16_t ndx_build_add(NdxBuild* b, const char* key, int32_t rec_no);
// Sorts what was added and writes the tree, then releases the build. In a
// unique index, the first record (in record order) whose key an earlier
// record already has is refused: the result is -5, *refused its number, and
// the tree holds the records before it. Otherwise 0, or the code of a failed
// transfer or allocation; then the header is left as it was (still marked
// on disk). The header in ndx->h names the new root and next block; the
// close writes it.
int16_t ndx_build_finish(NdxBuild* b, int32_t* refused);

}  // namespace tabulo
