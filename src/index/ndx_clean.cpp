// The clean-block cache of exclusive handles (ndx_clean.h): block numbers
// are dense from 1, so block b lives in slot b mod kCleanBlocks, and an
// index of up to kCleanBlocks blocks is kept whole. The cache is reached
// through the image area of the chain's start anchor c[0], which holds no
// block: a pointer there, null until the first block is kept.
#include "index/ndx_clean.h"

#include <cstring>

#include "host/host.h"
#include "index/ndx_format.h"

namespace tabulo::ndx {

namespace {

constexpr int32_t kChunkBlocks = 256;  // images allocated at a time: 128 KiB
constexpr int32_t kChunks = kCleanBlocks / kChunkBlocks;

struct Clean {
    int32_t tag[kCleanBlocks];  // block held by each slot; 0 free
    uint8_t* chunk[kChunks];    // images of kChunkBlocks slots each, or null
};

Clean* clean_of(const NDX* ndx) {
    Clean* c;
    std::memcpy(&c, ndx->c[0].buff, sizeof c);
    return c;
}

void set_clean(NDX* ndx, Clean* c) { std::memcpy(ndx->c[0].buff, &c, sizeof c); }

uint8_t* image_of(Clean* c, int32_t slot) {
    uint8_t* chunk = c->chunk[slot / kChunkBlocks];
    return chunk ? chunk + static_cast<size_t>(slot % kChunkBlocks) * kBlockSize : nullptr;
}

}  // namespace

bool keeps_clean(const NDX* ndx) { return host::denies_others_write(ndx->open_mode); }

bool clean_get(const NDX* ndx, int32_t block_no, uint8_t* out) {
    Clean* c = clean_of(ndx);
    if (!c || block_no <= 0) return false;
    int32_t slot = block_no % kCleanBlocks;
    if (c->tag[slot] != block_no) return false;
    std::memcpy(out, image_of(c, slot), kBlockSize);
    return true;
}

void clean_put(NDX* ndx, int32_t block_no, const uint8_t* image) {
    if (block_no <= 0 || !keeps_clean(ndx)) return;
    const host::Ops& os = host::ops();
    Clean* c = clean_of(ndx);
    if (!c) {
        c = static_cast<Clean*>(os.alloc_zero(sizeof(Clean)));
        if (!c) return;
        set_clean(ndx, c);
    }
    int32_t slot = block_no % kCleanBlocks;
    uint8_t*& chunk = c->chunk[slot / kChunkBlocks];
    if (!chunk) chunk = static_cast<uint8_t*>(os.alloc(static_cast<size_t>(kChunkBlocks) * kBlockSize));
    if (!chunk) return;
    std::memcpy(image_of(c, slot), image, kBlockSize);
    c->tag[slot] = block_no;
}

void clean_drop(NDX* ndx, int32_t block_no) {
    Clean* c = clean_of(ndx);
    if (c && block_no > 0 && c->tag[block_no % kCleanBlocks] == block_no) c->tag[block_no % kCleanBlocks] = 0;
}

void clean_clear(NDX* ndx) {
    if (Clean* c = clean_of(ndx)) std::memset(c->tag, 0, sizeof c->tag);
}

void clean_release(NDX* ndx) {
    Clean* c = clean_of(ndx);
    if (!c) return;
    const host::Ops& os = host::ops();
    for (uint8_t* chunk : c->chunk)
        if (chunk) os.release(chunk);
    os.release(c);
    set_clean(ndx, nullptr);
}

}  // namespace tabulo::ndx
