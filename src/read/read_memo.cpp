// Memo texts by block number, for the three kinds of memo file: dBASE III
// (.DBT, 512-byte blocks, a text ending at its 0x1A), dBASE IV (.DBT whose
// memos open with FF FF 08 00 and their length) and FoxPro (.FPT, a block
// size in the header, each memo opening with its type and length, both
// big-endian). Every length is checked against the file's size, and the
// memos of a record together against it too, so a record's memos cost at
// most the file's bytes.
#include <cstring>

#include "host/host.h"
#include "read/reader.h"

namespace tabulo::read {
namespace {

uint32_t load_be32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Appends n bytes at off to t.text; false when the read fails.
bool append_bytes(Table& t, int64_t off, int64_t n) {
    size_t at = t.text.size();
    t.text.resize(at + static_cast<size_t>(n));
    if (n == 0 || read_at(t.memo.fh, off, t.text.data() + at, static_cast<int32_t>(n))) return true;
    t.text.resize(at);
    return false;
}

// dBASE III: the text from the block on, up to the first 0x1A or NUL (a
// last block holding the text, zeros and then the mark ends at the zeros),
// or to the end of the file.
bool read_marked(Table& t, int64_t off, int16_t* note) {
    uint8_t buf[512];
    for (int64_t taken = 0;; taken += 512) {
        if (taken > t.memo_left) {
            *note = TABULO_NOTE_BAD_MEMO;
            return false;
        }
        int64_t left = t.memo.size - off;
        if (left <= 0) return true;
        int32_t n = left < 512 ? static_cast<int32_t>(left) : 512;
        if (!read_at(t.memo.fh, off, buf, n)) {
            *note = TABULO_NOTE_BAD_MEMO;
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            if (buf[i] == 0x1A || buf[i] == 0) {
                t.text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(i));
                return true;
            }
        }
        t.text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        off += n;
    }
}

// A memo whose header gives its length: it must lie within the file.
bool read_counted(Table& t, int64_t off, int64_t length, int16_t* note) {
    if (length < 0 || length > t.memo.size - off || length > t.memo_left) {
        *note = TABULO_NOTE_BAD_MEMO;
        return false;
    }
    if (append_bytes(t, off, length)) return true;
    *note = TABULO_NOTE_BAD_MEMO;
    return false;
}

bool read_memo_text(Table& t, int64_t block, int16_t* note) {
    if (t.memo.fh < 0) {
        *note = TABULO_NOTE_NO_MEMO;
        return false;
    }
    // A memo written since the file's length was taken: look again. The
    // block is checked before it is multiplied, as a pointer of many digits
    // would overflow the offset.
    if (block >= 1 && block > (t.memo.size - 8) / t.memo.block) {
        int64_t size = host::ops().size(t.memo.fh);
        if (size > t.memo.size) t.memo_left += size - t.memo.size, t.memo.size = size;
    }
    if (block < 1 || block > (t.memo.size - 1) / t.memo.block) {
        *note = TABULO_NOTE_BAD_MEMO;
        return false;
    }
    int64_t off = block * t.memo.block;
    uint8_t head[8] = {};
    bool has_head = t.memo.size - off >= 8 && read_at(t.memo.fh, off, head, 8);
    if (t.memo.kind == 'F') {
        if (!has_head) {
            *note = TABULO_NOTE_BAD_MEMO;
            return false;
        }
        return read_counted(t, off + 8, load_be32(head + 4), note);
    }
    static const uint8_t kLengthMark[4] = {0xFF, 0xFF, 0x08, 0x00};
    if (t.memo.kind == '4' && has_head && std::memcmp(head, kLengthMark, 4) == 0) {
        uint32_t length = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<uint32_t>(head[7]) << 24);
        if (length < 8) {
            *note = TABULO_NOTE_BAD_MEMO;
            return false;
        }
        return read_counted(t, off + 8, static_cast<int64_t>(length) - 8, note);
    }
    return read_marked(t, off, note);
}

}  // namespace

bool read_memo(Table& t, int64_t block, int16_t* note) {
    size_t at = t.text.size();
    bool read = read_memo_text(t, block, note);
    if (read) t.memo_left -= static_cast<int64_t>(t.text.size() - at);
    if (read && t.memo_left < 0) {
        t.text.resize(at);
        *note = TABULO_NOTE_BAD_MEMO;
        return false;
    }
    return read;
}

}  // namespace tabulo::read
