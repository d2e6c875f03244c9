// The bytes of a memo file (.DBT): 512-byte blocks, block 0 the header.
//
//   OFFSET        SIZE  MEANING
//   0             4     next-block counter, little-endian: the next free block,
//                       also the number of blocks the file holds (1 when new)
//   4             508   zero; never read
//   n * 512       512   block n (n >= 1): memo data
//
// A memo is its text from the first byte of its first block on, through
// consecutive blocks, followed by two end marks 0x1A, as dBASE III writes
// them (python3-dbf reads on to the pair); the rest of the last block is
// zero. A text of L bytes takes (L + 1) / 512 + 1 blocks: a text of 511
// bytes has its second mark open a block of its own. Readers end a memo at
// its first mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabulo::dbt {

constexpr int32_t kBlockSize = 512;
constexpr int32_t kCounterSize = 4;         // the next-block counter in block 0
constexpr uint8_t kEndMark = 0x1A;          // ends a memo's text
constexpr int32_t kEndMarks = 2;            // marks written after a text
constexpr int kMaxReadBlocks = 8;           // a read delivers at most 4096 bytes
constexpr int32_t kMaxReadText = kMaxReadBlocks * kBlockSize;
constexpr int16_t kCreatePerm = 0x180;      // readable and writable; the host maps it
constexpr uint16_t kCreateBit = 0x8000;     // the open mode asking for a new file

// Byte offset of block n; 64-bit so that no counter from a file overflows it.
constexpr int64_t block_offset(int64_t n) { return n * kBlockSize; }

// Blocks a text of len bytes takes with its end marks.
constexpr size_t blocks_for(size_t len) { return (len + kEndMarks - 1) / kBlockSize + 1; }

// Where a memo file ends a text of len bytes: at its first end mark, or
// len when it holds none. A text holding the mark is refused for a memo,
// as it would read back cut there.
inline size_t text_end(const char* text, size_t len) {
    const void* mark = std::memchr(text, kEndMark, len);
    return mark ? static_cast<size_t>(static_cast<const char*>(mark) - text) : len;
}

// What one block (n bytes of it, n <= 512) gives a memo: its text, the bytes
// before the first zero byte or end mark, and whether the memo ends in it.
// A memo ends in a block holding an end mark anywhere, also after zero
// bytes (other programs leave text, zeros, then the mark), so that a read
// never runs on into the next memo's blocks.
struct BlockText {
    size_t text;
    bool ends;
};
inline BlockText block_text(const uint8_t* block, size_t n) {
    const void* mark = std::memchr(block, kEndMark, n);
    size_t upto = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - block) : n;
    const void* zero = std::memchr(block, 0, upto);
    size_t text = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - block) : upto;
    return {text, mark != nullptr};
}

}  // namespace tabulo::dbt
