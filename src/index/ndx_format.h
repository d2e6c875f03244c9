// The bytes of an index file (.NDX) and the small decoders over them. Every
// multi-byte value of a block goes through the little-endian helpers; node
// counts and child numbers are checked here, once, before they index memory.
//
// Block 0, the header (bytes 125-511 are written as zeros, but for 128-131,
// and never read but for those):
//   off  size  field            meaning
//     0     4  root_block       block of the root node (1 in a new file)
//     4     4  next_block       number the next new block gets (2 in a new file)
//     8     4  filler0          kept as read
//    12     2  key_length       1-100 for character keys, 8 for numeric keys
//    14     2  number_of_entry  capacity N = min(504 / entry_length, 42)
//    16     2  is_num_key       1 numeric, 0 character
//    18     2  entry_length     key_length rounded up to 4, plus 8
//    20     3  filler1          kept as read
//    23     1  is_unique        nonzero refuses a second equal key
//    24   100  expression       key expression, zero-terminated
//   124     1  (left open)      0x01 while the index may have changed since the
//                               last clean header: written before the first
//                               change of a session, cleared by the close (or
//                               NDXFLUSH) that writes the header after every
//                               block. A writer holds the host's writing claim
//                               meanwhile; an open that finds the mark while
//                               no other open holds the claim refuses the
//                               index: its writer died, and the header's root
//                               and next block, or its entries, may no longer
//                               agree with the blocks or the table.
//   128     4  (change counter) raised by a shared writer before its first
//                               block write of a step and again after the
//                               header that ends it, so that other handles
//                               can tell their cached blocks from the file's.
//                               Every index met (dBASE III, xbase64, Perl's
//                               XBase) holds zeros there; byte 8's word is
//                               xbase64's.
//
// Node block n (offset n * 512):
//     0     2  count            leaf: entries; branch: entries - 1
//     2     2  -                zero in blocks made here
//     4   ...  entries          entry i at 4 + i * entry_length
// Entry: child block (4; 0 in a leaf), record number (4; 0 in a branch),
//        key (key_length), padding up to entry_length.
//
// Tree invariants (checked by ndx_check): a block is a branch exactly when
// entry 0 has a child; a leaf holds at most N entries, a branch at most N
// (N - 1 counted keys plus the rightmost entry); every branch entry carries
// the highest key of its subtree; keys ascend across the leaves (character
// keys as unsigned bytes, numeric keys by value: compare_key), equal keys
// newest first; only the root may be empty; every block reached lies in
// [1, next_block) and is reached once; depth <= 27.
//
// Cache invariants: used slots are exactly 1..k; the used slots form the
// recency chain from c[0].next (least recent) to c[100].prior (most recent).
// The anchors hold no block: c[100].buff carries the map from blocks to
// slots, c[0].buff the pointer to the clean-block cache of a handle opened
// denying others write access (ndx_clean.h), null for every other handle,
// and the order state below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/le.h"
#include "tabulo/tabulo.h"

namespace tabulo::ndx {

inline constexpr int32_t kBlockSize = 512;
inline constexpr int32_t kHeaderSize = 124;
inline constexpr int32_t kLeftOpenByte = 124;   // the mark's offset in block 0
inline constexpr uint8_t kLeftOpen = 0x01;
inline constexpr int32_t kCounterByte = 128;     // the change counter's offset in block 0
// NDX::update: 0 the header on disk is current; kHeaderDirty it must be
// rewritten at close; kMarkOnDisk as well, and the mark is on disk.
inline constexpr int16_t kHeaderDirty = 1;
inline constexpr int16_t kMarkOnDisk = 2;
inline constexpr int16_t kMaxKey = 100;
inline constexpr int16_t kNumKeyLength = 8;  // a number's or date's key: a double
inline constexpr int16_t kMaxEntries = 42;  // also the "after the last entry" marker
inline constexpr int kPathLevels = 28;
inline constexpr int kSearchLevels = 27;    // levels 0..26 may be read
inline constexpr int16_t kSlots = 99;       // cache slots 1..99; 0 and 100 anchor the chain
// Blocks are addressed with 32-bit byte offsets on the original host; keep
// block * 512 below 2^31 so files stay readable there.
inline constexpr int32_t kMaxBlocks = INT32_MAX / kBlockSize;

static_assert(sizeof(NDX_HEADER) == 124, "NDX_HEADER is the 124 header bytes");
static_assert(offsetof(NDX_HEADER, root_block) == 0);
static_assert(offsetof(NDX_HEADER, next_block) == 4);
static_assert(offsetof(NDX_HEADER, filler0) == 8);
static_assert(offsetof(NDX_HEADER, key_length) == 12);
static_assert(offsetof(NDX_HEADER, number_of_entry) == 14);
static_assert(offsetof(NDX_HEADER, is_num_key) == 16);
static_assert(offsetof(NDX_HEADER, entry_length) == 18);
static_assert(offsetof(NDX_HEADER, filler1) == 20);
static_assert(offsetof(NDX_HEADER, is_unique) == 23);
static_assert(offsetof(NDX_HEADER, expression) == 24);
static_assert(sizeof(((CACHE*)nullptr)->buff) == 512);
static_assert(sizeof(((NDX*)nullptr)->p) / sizeof(PATH) == kPathLevels);
static_assert(sizeof(((NDX*)nullptr)->c) / sizeof(CACHE) == kSlots + 2);

// Derived sizes of a key length, as fixed at creation.
inline int16_t entry_length_for(int16_t key_length) {
    return static_cast<int16_t>((key_length + 3) / 4 * 4 + 8);
}
inline int16_t capacity_for(int16_t entry_length) {
    int16_t n = static_cast<int16_t>(504 / entry_length);
    return n > kMaxEntries ? kMaxEntries : n;
}

// Header block <-> NDX_HEADER.
void decode_header(const uint8_t* raw, NDX_HEADER* h);
void encode_header(const NDX_HEADER& h, uint8_t* raw);  // writes 124 bytes
// Why a header cannot be used, or null when it can.
const char* header_problem(const NDX_HEADER& h);

// Whether an index takes a key of the type ('C', 'N' or 'D') and length
// (C 1 to 100; N and D 0, their keys being 8 bytes): the key length it
// stores, or -29 with the reason in why (size bytes, cut to fit; may be
// null with size 0).
int16_t key_type_check(char type, int32_t length, char* why, int32_t size);

// ---- Node images. --------------------------------------------------------
inline int16_t count_of(const uint8_t* b) { return load_i16(b); }
inline void set_count(uint8_t* b, int32_t n) { store_i16(b, static_cast<int16_t>(n)); }
inline bool is_branch(const uint8_t* b) { return load_i32(b + 4) != 0; }
// Offset of entry i; callers keep i within the block's capacity.
inline int32_t entry_off(const NDX* ndx, int32_t i) { return 4 + i * ndx->h.entry_length; }
inline uint8_t* entry(const NDX* ndx, uint8_t* b, int32_t i) { return b + entry_off(ndx, i); }
inline const uint8_t* entry(const NDX* ndx, const uint8_t* b, int32_t i) {
    return b + entry_off(ndx, i);
}
inline int32_t child_of(const uint8_t* e) { return load_i32(e); }
inline int32_t record_of(const uint8_t* e) { return load_i32(e + 4); }
inline const uint8_t* key_of(const uint8_t* e) { return e + 8; }
inline uint8_t* key_of(uint8_t* e) { return e + 8; }
// Entries a block holds: count for a leaf, count + 1 for a branch.
inline int32_t entries_of(const uint8_t* b) { return count_of(b) + (is_branch(b) ? 1 : 0); }

// ---- Key order. -------------------------------------------------------------
// Character keys compare as unsigned bytes. Numeric keys (8 bytes, the
// little-endian double) compare by value, as every other dBASE program
// orders them: -0 equals 0. value_rank maps a numeric key to an unsigned
// integer that orders as the values do; NaN, which no insertion stores,
// ranks beyond the infinities, so that even a foreign key has one place.
inline bool by_value(const NDX* ndx) { return ndx->h.is_num_key != 0 && ndx->h.key_length == 8; }
inline uint64_t value_rank(const void* key) {
    uint64_t bits = load_u64(key);
    if ((bits << 1) == 0) bits = 0;  // -0 ranks as 0
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}
inline int compare_key(const NDX* ndx, const void* a, const void* b) {
    if (!by_value(ndx)) return std::memcmp(a, b, static_cast<size_t>(ndx->h.key_length));
    const uint64_t x = value_rank(a), y = value_rank(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Whether a key may be stored: a numeric key must be a finite number.
inline bool storable_key(const NDX* ndx, const void* key) {
    if (!by_value(ndx)) return true;
    return (load_u64(key) >> 52 & 0x7FF) != 0x7FF;
}

// ---- State kept in the image area of the chain's start anchor c[0]. --------
//   off  size  field
//     0     8  pointer to the clean-block cache (ndx_clean.h), or null
//     8     1  1 once the index was met out of key order: it is refused for
//              changes until it is rebuilt (a numeric index of an older
//              version, ordered by the bytes of its doubles, or damage)
//     9     1  1 while `last` holds the key a read last arrived at
//    16   100  last: that key, which the next step's key must not pass
//   116     4  the record number of the entry a read last arrived at
//   120     4  the change counter as this handle last wrote or read it
//   124     1  1 within a step of a shared handle (ndx_step_begin)
//   125     1  1 once that step has raised the counter
//   126     1  1 when the cached blocks were dropped for another handle's
//              change: the next step of a walk finds its place again
//   127     1  1 while the step keeps the images it overwrites
//   128    12  the root, next block and counter when the step began
//   144     8  pointer to the images the step overwrote, or null
//   152     1  1 within a transaction, 2 deferred (a writer denying others
//                write, between its checkpoints): changed blocks are held in
//                memory
//   153     1  1 while a deferred index's checkpoint writes its blocks: they
//                stay held until it is written whole
//   160     8  pointer to the blocks a transaction holds, or null
//   168     4  one past the highest block it holds
inline constexpr int kStateOrder = 8;
inline constexpr int kStateHasLast = 9;
inline constexpr int kStateLast = 16;
inline constexpr int kStateLastRecord = 116;
inline constexpr int kStateCounter = 120;
inline constexpr int kStateInStep = 124;
inline constexpr int kStateRaised = 125;
inline constexpr int kStateMoved = 126;
inline constexpr int kStateKeeping = 127;
inline constexpr int kStateRoot = 128;
inline constexpr int kStateNext = 132;
inline constexpr int kStateStartCounter = 136;
inline constexpr int kStateKept = 144;
inline constexpr int kStateHolding = 152;
inline constexpr int kStateFlushing = 153;
inline constexpr int kStateHeld = 160;
inline constexpr int kStateHeldEnd = 168;
inline constexpr uint8_t kHoldTxn = 1;
inline constexpr uint8_t kHoldDeferred = 2;
inline bool holding(const NDX* ndx) { return ndx->c[0].buff[kStateHolding] != 0; }
inline bool deferred(const NDX* ndx) { return ndx->c[0].buff[kStateHolding] == kHoldDeferred; }
inline uint32_t counter_of(const NDX* ndx) { return load_u32(ndx->c[0].buff + kStateCounter); }
inline void set_counter(NDX* ndx, uint32_t v) { store_u32(ndx->c[0].buff + kStateCounter, v); }
static_assert(kStateLast + kMaxKey <= 512, "the state fits the anchor's image area");
inline bool out_of_order(const NDX* ndx) { return ndx->c[0].buff[kStateOrder] != 0; }
inline void set_out_of_order(NDX* ndx) { ndx->c[0].buff[kStateOrder] = 1; }
inline void forget_last(NDX* ndx) { ndx->c[0].buff[kStateHasLast] = 0; }

// Why a node image read from the file cannot be used, or null. A block that
// is not the root must hold at least one entry: the engine never leaves an
// empty block reachable, and refusing one bounds every walk.
const char* node_problem(const NDX* ndx, const uint8_t* b, bool is_root);

// ---- Search-path blocks for insertion and removal (ndx_cache.cpp). --------
// The image of the path block at the current level, p[p_index].block, into
// rec: from its cache slot, or read back through the cache when it has been
// evicted since the search, so that a change never stops half-way.
int16_t load_path_block(NDX* ndx, uint8_t* rec);
// The cache slot holding the path block at the current level, read back
// through the cache when needed; 0 and a code in *code on failure.
int16_t path_slot(NDX* ndx, int16_t* code);
// Before the first change of an index since its last clean header: claims
// the file as being changed and writes the header marked as left open, so
// that a writer killed from then on leaves an index that says so (a new
// index is in that state until it is closed). 0 when already so, else the
// failing step's code.
int16_t mark_changing(NDX* ndx);
// Within a step of a shared handle whose counter is not raised yet: the next
// block write raises it first (ndx_step_begin).
bool raising(const NDX* ndx);
// The header block from ndx->h, with the mark or without (ndx_cache.cpp).
int16_t write_header(NDX* ndx, bool left_open);
// Before a step's write of block_no: its image on disk is kept, once a
// step, unless the block is new in it (ndx_share.cpp). 0, -13 or -24.
int16_t keep_before(NDX* ndx, int32_t block_no);
// Releases the images a step kept.
void release_kept(NDX* ndx);
// The blocks a transaction holds (ndx_share.cpp): the image of block_no
// into out, false when it holds none; an image stored (0, or -13).
bool held_get(const NDX* ndx, int32_t block_no, uint8_t* out);
int16_t held_put(NDX* ndx, int32_t block_no, const uint8_t* image);
// Releases them.
void release_held(NDX* ndx);
// One past the highest block held, 0 when none.
int32_t held_end(const NDX* ndx);
// Empties the cache, dirty slots too, and the map from blocks to slots kept
// beside it (in the image area of the chain's end anchor c[100]).
void clear_cache(NDX* ndx);

}  // namespace tabulo::ndx
