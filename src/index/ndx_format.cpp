// Decoding and checking of the header block and of node images: the one
// place where numbers read from an index file are judged before use.
#include "index/ndx_format.h"

#include <cstdio>

#include "common/error.h"

namespace tabulo::ndx {

// Only copies fields out of the first 124 bytes and judges none of them, so a damaged header
// decodes without complaint until header_problem is asked.
void decode_header(const uint8_t* raw, NDX_HEADER* h) {
    h->root_block = load_i32(raw + 0);
    h->next_block = load_i32(raw + 4);
    h->filler0 = load_i32(raw + 8);
    h->key_length = load_i16(raw + 12);
    h->number_of_entry = load_i16(raw + 14);
    h->is_num_key = load_i16(raw + 16);
    h->entry_length = load_i16(raw + 18);
    std::memcpy(h->filler1, raw + 20, sizeof h->filler1);
    h->is_unique = raw[23];
    std::memcpy(h->expression, raw + 24, sizeof h->expression);
}

// Leaves raw from byte 124 on untouched: the left-open mark and the change counter are not part of
// NDX_HEADER and have to be stored separately.
void encode_header(const NDX_HEADER& h, uint8_t* raw) {
    store_i32(raw + 0, h.root_block);
    store_i32(raw + 4, h.next_block);
    store_i32(raw + 8, h.filler0);
    store_i16(raw + 12, h.key_length);
    store_i16(raw + 14, h.number_of_entry);
    store_i16(raw + 16, h.is_num_key);
    store_i16(raw + 18, h.entry_length);
    std::memcpy(raw + 20, h.filler1, sizeof h.filler1);
    raw[23] = h.is_unique;
    std::memcpy(raw + 24, h.expression, sizeof h.expression);
}

int16_t key_type_check(char type, int32_t length, char* why, int32_t size) {
    if (why && size > 0) why[0] = '\0';
    // A negative size counts as 0, so it cannot turn into a huge size_t that snprintf would take
    // as room.
    const auto n = static_cast<size_t>(size > 0 ? size : 0);
    if (type == 'C') {
        // The range is tested on the 32-bit length before the cast; narrowed first, 65537 would
        // pass as 1.
        if (length >= 1 && length <= kMaxKey) return static_cast<int16_t>(length);
        if (why && n) std::snprintf(why, n, "a key of %d characters (1 to %d can be indexed)", static_cast<int>(length), kMaxKey);
        return DB_ERR_DEFINITION;
    }
    if (type == 'N' || type == 'D') {
        if (length == 0) return kNumKeyLength;
        if (why && n) std::snprintf(why, n, "a %c key takes no length", type);
        return DB_ERR_DEFINITION;
    }
    if (why && n) std::snprintf(why, n, "a key type is C<length>, N or D");
    return DB_ERR_DEFINITION;
}

// The order matters: a checked key length proves the entry length, which is then a nonzero divisor
// for the capacity. A key length of 10 requires entries of 20 bytes and a capacity of 504 / 20 =
// 25.
const char* header_problem(const NDX_HEADER& h) {
    if (h.key_length < 1 || h.key_length > kMaxKey) return "key length outside 1-100";
    if (h.entry_length != entry_length_for(h.key_length))
        return "entry length does not match the key length";
    if (h.number_of_entry != capacity_for(h.entry_length))
        return "capacity does not match the entry length";
    if (std::memchr(h.expression, 0, sizeof h.expression) == nullptr)
        return "key expression not terminated";
    if (h.next_block < 2 || h.next_block > kMaxBlocks) return "next block out of range";
    if (h.root_block < 1 || h.root_block >= h.next_block) return "root block out of range";
    return nullptr;
}

const char* node_problem(const NDX* ndx, const uint8_t* b, bool is_root) {
    const int32_t n = count_of(b);
    const int32_t cap = ndx->h.number_of_entry;
    if (!is_branch(b)) {
        // Bounding the count first keeps the loop inside the block: 25 entries of 20 bytes end at
        // 4 + 500 = 504.
        if (n < 0 || n > cap) return "leaf count outside the capacity";
        if (n == 0 && !is_root) return "empty block below the root";
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* e = entry(ndx, b, i);
            if (child_of(e) != 0) return "leaf entry with a child";
            if (record_of(e) < 1) return "leaf entry with a record number below 1";
        }
        return nullptr;
    }
    // A branch counts one entry fewer than it holds, hence cap - 1 here and i <= n below; a count
    // of 0 is accepted and leaves just the rightmost child.
    if (n < 0 || n > cap - 1) return "branch count outside the capacity";
    for (int32_t i = 0; i <= n; ++i) {
        int32_t child = child_of(entry(ndx, b, i));
        if (child < 1 || child >= ndx->h.next_block) return "child block out of range";
    }
    return nullptr;
}

}  // namespace tabulo::ndx
