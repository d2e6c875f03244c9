// Memo text in and out: positioning at a block, reading a memo up to its end
// mark (at most 4096 bytes), writing one as whole blocks plus a last block
// with the two end marks, and appending at the end of the file: the counter
// in block 0 goes to disk before the memo's blocks, and an append is refused
// when the counter points more than a block past the end or lies below
// blocks the file holds; a last block that cannot be read back is repaired.
// Nothing here touches __db_error.
#include <cstring>

#include "common/buffers.h"
#include "host/host.h"
#include "memo/dbt.h"
#include "memo/dbt_format.h"
#include "memo/dbt_window.h"

namespace tabulo {

namespace {

constexpr int32_t kInt32Max = 0x7fffffff;
// Whole blocks go to the file in one write; a text beyond this (a gigabyte)
// is written in several, since one host transfer counts in 32 bits.
constexpr size_t kMaxTransfer = size_t{1} << 30;

int16_t write_all(int16_t fd, const char* bytes, size_t n) {
    while (n > 0) {
        size_t part = n < kMaxTransfer ? n : kMaxTransfer;
        if (host::ops().write(fd, bytes, static_cast<int32_t>(part)) != static_cast<int32_t>(part))
            return DB_ERR_IO;
        bytes += part;
        n -= part;
    }
    return DB_OK;
}

// The last block could not be read back. When the file stands at its end,
// the buffer still holds what a block there held: keep its text up to the
// end mark (and a second mark right after it), zero the rest and write it
// back over the last block.
int16_t repair_last_block(DBT* dbt, int64_t last) {
    const host::Ops& os = host::ops();
    if (os.eof(dbt->fd) != 1) return DB_ERR_IO;
    const void* zero = std::memchr(__db_buff, 0, dbt::kBlockSize);
    size_t text = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - __db_buff) : dbt::kBlockSize;
    const void* mark = std::memchr(__db_buff, dbt::kEndMark, text);
    if (!mark) return DB_ERR_DEFINITION;
    size_t keep = static_cast<size_t>(static_cast<const uint8_t*>(mark) - __db_buff) + 1;
    if (keep < text && __db_buff[keep] == dbt::kEndMark) ++keep;
    std::memset(__db_buff + keep, 0, dbt::kBlockSize - keep);
    int64_t at = dbt::block_offset(last);
    dbt::window_forget(dbt);
    if (os.seek(dbt->fd, at) != at) return DB_ERR_IO;
    if (os.write(dbt->fd, __db_buff, dbt::kBlockSize) != dbt::kBlockSize) return DB_ERR_IO;
    return DB_OK;
}

// The new memo's place may lie past the end of the file (a file cut short,
// as dbase_83.dbt is), but by one block at most: a damaged counter would
// otherwise have the write grow the file to wherever it points. Blocks past
// the counter are refused when the first of them holds anything: records
// may name them (a writer that kept its counter in memory was killed), and
// a new memo there would show in their place; repair moves the counter past
// them. Zero blocks there are what a killed append leaves (it extends the
// file first), named by no record. Only the counter read from the file
// needs the check: once this open has written a memo (or made the file),
// the counter is its own.
int16_t check_place(DBT* dbt, int64_t place, int64_t size) {
    if (dbt->update) return DB_OK;
    if (place > size && place - size > dbt::kBlockSize) return DB_ERR_DEFINITION;
    if (size <= place) return DB_OK;
    int16_t used = _dbt_used_past_counter(dbt);
    return used < 0 ? used : used ? int16_t{DB_ERR_DEFINITION} : int16_t{DB_OK};
}

// The file's length: asked once, then kept by the appends of this open
// (the counter is this open's own from its first write on).
int64_t file_length(DBT* dbt) {
    dbt::Opened& o = dbt::opened_of(dbt);
    if (!o.sized) {
        o.end = host::ops().size(dbt->fd);
        o.sized = o.end >= 0;
    }
    return o.end;
}

}  // namespace

int16_t _dbt_used_past_counter(DBT* dbt) {
    if (!dbt) return DB_ERR_NODESC;
    const host::Ops& os = host::ops();
    int64_t place = dbt::block_offset(dbt->number_of_block);
    if (place < 0) return 0;  // a counter naming no block: nothing lies past it
    uint8_t block[dbt::kBlockSize];
    if (os.seek(dbt->fd, place) != place) return DB_ERR_SEEK;
    int32_t n = os.read(dbt->fd, block, dbt::kBlockSize);
    if (n < 0) return DB_ERR_IO;
    for (int32_t i = 0; i < n; ++i)
        if (block[i] != 0) return 1;
    return 0;
}

int16_t _dbt_seek(DBT* dbt, int32_t rec_no) {
    if (!dbt) return DB_ERR_NODESC;
    if (rec_no < 1) return DB_ERR_BOF;
    if (rec_no >= dbt->number_of_block) return DB_ERR_EOF;
    int64_t at = dbt::block_offset(rec_no);
    if (host::ops().seek(dbt->fd, at) != at) return DB_ERR_SEEK;
    return DB_OK;
}

int16_t _dbt_read(DBT* dbt, char* record) {
    if (!dbt) return DB_ERR_NODESC;
    record[0] = '\0';
    size_t len = 0;
    uint8_t block[dbt::kBlockSize];
    for (int i = 0; i < dbt::kMaxReadBlocks; ++i) {
        int32_t n = host::ops().read(dbt->fd, block, dbt::kBlockSize);
        if (n < 0) return DB_ERR_DEFINITION;
        if (n == 0) return DB_OK;  // the file ended before the end mark
        dbt::BlockText t = dbt::block_text(block, static_cast<size_t>(n));
        std::memcpy(record + len, block, t.text);
        len += t.text;
        record[len] = '\0';
        if (t.ends) return DB_OK;
    }
    return DB_OK;  // 4096 bytes without an end mark: the memo's first part
}

int32_t _dbt_write(DBT* dbt, const char* record) {
    if (!dbt) return DB_ERR_NODESC;
    dbt::window_forget(dbt);
    size_t len = std::strlen(record);
    size_t whole = len & ~static_cast<size_t>(dbt::kBlockSize - 1);
    size_t blocks = dbt::blocks_for(len);
    if (blocks > static_cast<size_t>(kInt32Max)) return DB_ERR_IO;
    if (write_all(dbt->fd, record, whole) != DB_OK) return DB_ERR_IO;
    // The rest of the text and both marks: one block, or two when the text
    // fills all but the last byte of its block.
    size_t rest = len - whole;
    uint8_t tail[2 * dbt::kBlockSize] = {};
    std::memcpy(tail, record + whole, rest);
    std::memset(tail + rest, dbt::kEndMark, dbt::kEndMarks);
    int32_t tail_bytes = static_cast<int32_t>((blocks - whole / dbt::kBlockSize) * dbt::kBlockSize);
    if (host::ops().write(dbt->fd, tail, tail_bytes) != tail_bytes) return DB_ERR_IO;
    dbt->update = 1;
    return static_cast<int32_t>(blocks);
}

int16_t _dbt_get(DBT* dbt, int32_t rec_no, char* record) {
    if (!dbt) return DB_ERR_NODESC;
    if (int16_t r = _dbt_seek(dbt, rec_no); r != DB_OK) return r;
    return _dbt_read(dbt, record);
}

int32_t _dbt_append(DBT* dbt, const char* record) {
    if (!dbt) return DB_ERR_NODESC;
    const host::Ops& os = host::ops();
    // 64-bit: a counter from a file may be anything, INT32_MIN included.
    int64_t last = static_cast<int64_t>(dbt->number_of_block) - 1;
    if (last < 0) return DB_ERR_BOF;
    // The counter must be able to name every block of the new memo.
    size_t blocks = dbt::blocks_for(std::strlen(record));
    if (blocks > static_cast<size_t>(kInt32Max - dbt->number_of_block)) return DB_ERR_IO;
    int64_t place = dbt::block_offset(last + 1);
    int64_t size = file_length(dbt);
    if (size < 0) return DB_ERR_IO;
    if (int16_t r = check_place(dbt, place, size); r != DB_OK) return r;

    // The last block is read back (and repaired when it cannot be) unless
    // this open wrote it: an append after an append costs no read.
    if (!dbt::opened_of(dbt).appended) {
        int64_t at = dbt::block_offset(last);
        if (os.seek(dbt->fd, at) != at) return DB_ERR_SEEK;
        int32_t n = os.read(dbt->fd, __db_buff, dbt::kBlockSize);
        if (n < 0) {
            if (int16_t r = repair_last_block(dbt, last); r != DB_OK) return r;
        }
    }
    // The counter reaches the file before the memo's blocks, and a record
    // names the memo only after them: a writer killed at any point leaves
    // every named memo below the counter (at worst this memo's blocks lost
    // to the counter, unused). A memo of several blocks first grows the
    // file by zero blocks to its end, so that the counter never names more
    // than one block past the end (which an append takes, as it takes a
    // file cut short) and nothing but zero blocks lie past the memos.
    int32_t before = dbt->number_of_block;
    int32_t next = before + static_cast<int32_t>(blocks);
    int64_t end = dbt::block_offset(next);
    if (end - size > dbt::kBlockSize && os.truncate(dbt->fd, end) != 0) return DB_ERR_IO;
    if (int16_t r = _dbt_write_counter(dbt, next); r != DB_OK) {
        os.truncate(dbt->fd, size);
        return r;
    }
    dbt->update = 1;
    int32_t written = os.seek(dbt->fd, place) == place ? _dbt_write(dbt, record) : int32_t{DB_ERR_SEEK};
    if (written >= 0) {
        dbt->number_of_block = next;
        dbt::opened_of(dbt).appended = true;
        dbt::opened_of(dbt).end = end > size ? end : size;
        return static_cast<int32_t>(last + 1);
    }
    // A failed memo write (a full disk) is undone: the file cut back to its
    // length and the counter put back. When that fails too, the counter
    // keeps covering what the write left, so that no block lies past it.
    dbt::window_forget(dbt);
    bool undone = os.truncate(dbt->fd, size) == 0 && _dbt_write_counter(dbt, before) == DB_OK;
    dbt->number_of_block = undone ? before : next;
    dbt::opened_of(dbt).sized = undone;
    return written;
}

}  // namespace tabulo
