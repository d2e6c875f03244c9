// The bytes of a memo file (.DBT): 512-byte blocks, block 0 the header.
//
//   OFFSET        SIZE  MEANING
//   0             4     next-block counter, little-endian: the next free block,
//                       also the number of blocks the file holds (1 when new)
//   4             508   zero; never read
//   n * 512       512   block n (n >= 1): memo data
//
// A memo is its text from the first byte of its first block on, through
// consecutive blocks, followed by one end mark 0x1A; the rest of the block
// holding the mark is zero. A text of L bytes takes L / 512 + 1 blocks.
#pragma once

#include <cstdint>

namespace tabulo::dbt {

constexpr int32_t kBlockSize = 512;
constexpr int32_t kCounterSize = 4;         // the next-block counter in block 0
constexpr uint8_t kEndMark = 0x1A;          // ends a memo's text
constexpr int kMaxReadBlocks = 8;           // a read delivers at most 4096 bytes
constexpr int32_t kMaxReadText = kMaxReadBlocks * kBlockSize;
constexpr int16_t kCreatePerm = 0x180;      // readable and writable; the host maps it
constexpr uint16_t kCreateBit = 0x8000;     // the open mode asking for a new file

// Byte offset of block n; 64-bit so that no counter from a file overflows it.
constexpr int64_t block_offset(int64_t n) { return n * kBlockSize; }

}  // namespace tabulo::dbt
