// Reading a memo whole: the same block rule as the field read, without its
// limit of 8 blocks, with the text clipped to the caller's buffer and its
// full length reported, so that a caller can ask for the length first; and
// whether a memo past the counter ends with its mark, for repair.
#include "memo/dbt_whole.h"

#include <cstring>

#include "memo/dbt.h"
#include "memo/dbt_format.h"
#include "memo/dbt_window.h"

namespace tabulo {

namespace {

constexpr int32_t kChunkBlocks = 8;  // blocks asked for in one read
constexpr int64_t kLengthMax = INT32_MAX - 1;

// Where the text gathered so far goes: the first size - 1 bytes are kept.
struct Sink {
    char* out;
    int64_t room;    // bytes of out that may still take text
    int64_t length;  // bytes of text seen
    bool marked;     // the memo ended at its end mark, not with the file

    void take(const uint8_t* bytes, size_t n) {
        int64_t keep = static_cast<int64_t>(n) < room ? static_cast<int64_t>(n) : room;
        if (keep > 0) std::memcpy(out + length, bytes, static_cast<size_t>(keep));
        room -= keep;
        length += static_cast<int64_t>(n);
    }
};

// Takes one block's text. True when the memo ends in it (an end mark).
bool take_block(Sink& sink, const uint8_t* block, size_t n) {
    dbt::BlockText t = dbt::block_text(block, n);
    sink.take(block, t.text);
    return t.ends;
}

// Reads the memo beginning at offset at into sink. The text's length (a
// memo that runs into the end of the file ends there, as the field read has
// it, since other programs may leave the last memo so); -29 for a failed
// read or a text too long to report; -2 when the memo's first block lies
// past the end of the file (a memo file cut short).
int32_t read_text(DBT* dbt, int64_t at, Sink& sink) {
    uint8_t chunk[kChunkBlocks * dbt::kBlockSize];
    for (bool first = true;; first = false) {
        dbt::Run run = dbt::read_run(dbt, at, chunk, sizeof chunk);
        if (run.n < 0) return DB_ERR_DEFINITION;
        if (run.n == 0 && first) return DB_ERR_EOF;
        bool ended = false;
        int32_t used = 0;
        for (; used < run.n && !ended; used += dbt::kBlockSize) {
            int32_t len = run.n - used < dbt::kBlockSize ? run.n - used : dbt::kBlockSize;
            ended = take_block(sink, run.bytes + used, static_cast<size_t>(len));
        }
        at += used < run.n ? used : run.n;
        if (sink.length > kLengthMax) return DB_ERR_DEFINITION;
        if (ended || run.at_end || run.n == 0) {
            sink.marked = ended;
            dbt::memo_read_to(dbt, at);
            return static_cast<int32_t>(sink.length);
        }
    }
}

// The memo at rec_no into out; the counter bounds the block only when asked.
int32_t get_whole(DBT* dbt, int32_t rec_no, char* out, int32_t size, bool by_counter) {
    if (!dbt) return DB_ERR_NODESC;
    if (size < 0 || (size > 0 && !out)) return DB_ERR_VALUE;
    if (rec_no < 1) return DB_ERR_BOF;
    if (by_counter) {
        if (int16_t r = _dbt_seek(dbt, rec_no); r != DB_OK) return r;
    }
    Sink sink{out, size > 0 ? size - 1 : 0, 0, false};
    int32_t result = read_text(dbt, dbt::block_offset(rec_no), sink);
    // What was gathered is a text also after a failed read.
    if (size > 0) out[sink.length < size - 1 ? sink.length : size - 1] = '\0';
    return result;
}

}  // namespace

int32_t _dbt_get_whole(DBT* dbt, int32_t rec_no, char* out, int32_t size) {
    return get_whole(dbt, rec_no, out, size, true);
}

int32_t _dbt_get_stored(DBT* dbt, int32_t rec_no, char* out, int32_t size) {
    return get_whole(dbt, rec_no, out, size, false);
}

int32_t _dbt_memo_marked(DBT* dbt, int32_t rec_no) {
    if (!dbt) return DB_ERR_NODESC;
    if (rec_no < 1) return DB_ERR_BOF;
    Sink sink{nullptr, 0, 0, false};
    int32_t r = read_text(dbt, dbt::block_offset(rec_no), sink);
    if (r < 0) return r;
    return sink.marked ? 1 : 0;
}

}  // namespace tabulo
