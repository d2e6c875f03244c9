// The index engine: a single-key B-tree of 512-byte blocks (.NDX) read
// through a 99-slot write-back cache in the descriptor. Results are 0 or a
// negative code of <tabulo/tabulo.h>; only the opening and creating
// operations store their code in __db_error. Keys are key_length bytes:
// character keys compared as unsigned bytes, numeric keys (doubles) by
// value. An index met out of that order (one written by an older version,
// which ordered numeric keys by their bytes, or a damaged one) gives -34 to
// the step that met it and refuses every change from then on, until it is
// rebuilt. One call at a time: __ndx_buff and __ndx_key
// are shared by every index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// ---- Room for the key builder (ndx_open.cpp). ------------------------------
// Every index _ndx_open makes carries room after its NDX for the plan the
// key builder (api/keys.cpp) makes of its expression at its first key, so
// that the expression is parsed once per index and table, not per record.
// The index engine only zeroes it; the key builder owns what it holds.
struct KeyPlanRoom {
    static constexpr size_t kBytes = 4096;
    const DBF* table;          // the table the plan was made against; null: none yet
    const STRUCT_DEF* fields;  // that table's descriptors, record length and
    int32_t record_length;     // field count when the plan was made
    int16_t field_count;
    int16_t code;              // the plan's code: 0 usable
    alignas(16) unsigned char plan[kBytes];
};
KeyPlanRoom& key_plan_room(const NDX* ndx);

// ---- Opening, creating, closing (ndx_open.cpp). ----------------------------
// sw with bit 0x8000 creates the file; otherwise it is the host open mode.
NDX* _ndx_open(const char* database, int16_t sw);
// Opens an existing index and reads its header (refused: -24 short or
// unreadable, -29 inconsistent, -93 left open by a writer that is gone,
// module NLEFTOPEN).
NDX* _ndx_ready(const char* database, int16_t sw);
// Reads the header of an index file without opening it for use, also when
// it is refused as left open: *left_open tells that case (marked, and no
// other open has the file for writing). 0, or -93 (no file), -24, -29.
int16_t ndx_peek_header(const char* database, NDX_HEADER* out, bool* left_open);
// A checkpoint: every dirty block written, then the header, and the mark of
// an index left open cleared. 0 or the failing write's code.
int16_t ndx_checkpoint(NDX* ndx);
// Creates an empty index: type "C<len>", "N" or "D", with "U" for unique.
NDX* _ndx_creat(const char* database, const char* exps, const char* type);
// A checkpoint (as ndx_checkpoint), then closes and releases.
int16_t _ndx_finish(NDX* ndx);

// ---- Block cache and block I/O (ndx_cache.cpp). -----------------------------
// Block into __ndx_buff through the cache; records it in p[p_index].block.
int16_t _ndx_read_block(NDX* ndx, int32_t block_no);
// Cached image of block_no into ndx_rec, or -33; never reads the file.
int16_t _ndx_read_cache(NDX* ndx, int32_t block_no, uint8_t* ndx_rec);
// New image of block_no: into its slot (dirty) when cached, else to the file.
int16_t _ndx_cache_write_block(NDX* ndx, int32_t block_no, const uint8_t* buff);
// Writes rec to block block_no, bypassing the cache; before the first block
// since the last clean header it writes the header marked as left open.
int16_t _ndx_write_block(NDX* ndx, int32_t block_no, const uint8_t* rec);
// Writes the header block from ndx->h (bytes 124-511 zero).
int16_t _ndx_write_first_block(NDX* ndx);
int16_t _ndx_seek(NDX* ndx, int32_t block_no);
// Writes every dirty slot, in slot order; not the header.
int16_t _ndx_flush(NDX* ndx);
// Recency chain: link a newly used slot / move a used slot to the most
// recently used end.
void chg_adr0(NDX* ndx, int16_t i);
void chg_adr(NDX* ndx, int16_t i);

// ---- Several handles at once (ndx_share.cpp, ndx_search.cpp). ----------------
// A handle that others may change the index beside works in steps under the
// step lock its front end holds. The header's counter tells whether another
// handle changed the index since: then the cached blocks are dropped and the
// root and next block taken from the file. -24, -29 (another index's header),
// -93 (module NLEFTOPEN) an odd counter: a writer died in the middle of a
// step, and the index is to be rebuilt.
int16_t ndx_refresh(NDX* ndx);
// Begins a step: the first block write of it goes under a header whose
// counter is raised; the end writes every changed block and the header with
// the counter raised again. 0 or the failing write's code.
void ndx_step_begin(NDX* ndx);
int16_t ndx_step_end(NDX* ndx);
// The step is written whole, with the table's part: what it kept to put
// back is released.
void ndx_step_done(NDX* ndx);
// A step whose writes could not all be made: every block it overwrote gets
// its image back, and the header its root, next block and counter, so that
// the index is as the step found it; the cache is emptied. 0 or the code
// of a write that failed again.
int16_t ndx_step_undo(NDX* ndx);
// Transactions: within one (begun after ndx_step_begin) every block the
// index writes is held in memory instead, and read back from there; the
// file does not change. The commit writes them, as the step's own writes,
// before ndx_step_end; the rollback drops them with the cache and takes the
// root and next block back. ndx_held_bytes tells the memory they take.
void ndx_txn_begin(NDX* ndx);
int16_t ndx_txn_commit(NDX* ndx);
void ndx_txn_rollback(NDX* ndx);
size_t ndx_held_bytes(const NDX* ndx);
// A writer denying others write holds its changed blocks in memory from one
// checkpoint to the next, as a transaction does, so that the file keeps the
// last checkpoint's index whole for readers beside it; the mark still goes
// out at the first change. ndx_defer_begin starts that (after a checkpoint;
// nothing for an index opened read only or already deferred);
// ndx_defer_flush_begin begins the step that writes them (ndx_txn_commit,
// then ndx_step_end), with the checkpoint's root and next block to put back.
// Written whole, ndx_defer_flush_done drops what was held; when not,
// ndx_defer_flush_undo puts back every block the step overwrote and writes
// the last checkpoint's header (marked, its counter past the step's), and
// the index stays deferred with everything it held, for a later checkpoint
// to write. 0 or the code of a write that failed again.
bool ndx_deferred(const NDX* ndx);
void ndx_defer_begin(NDX* ndx);
void ndx_defer_flush_begin(NDX* ndx);
void ndx_defer_flush_done(NDX* ndx);
int16_t ndx_defer_flush_undo(NDX* ndx);
// Before a step of a walk (direction 1 forwards, -1 backwards) on an index
// whose blocks were dropped for another handle's change: the entry the walk
// last arrived at is sought again, so that the step goes on from it, or,
// when it is gone, from where it stood. 0 or the search's failure.
int16_t ndx_resume(NDX* ndx, int direction);

// ---- Search and navigation (ndx_search.cpp). --------------------------------
// 0 exact (first of equal keys), -22 arrived at the next greater key, -2 none.
int16_t _ndx_find(NDX* ndx, const char* key, int32_t* rec_no);
int16_t ndx_search(NDX* ndx, const char* key, int32_t block_no, int32_t* rec_no);
int16_t _ndx_find_first(NDX* ndx, int32_t* rec_no);
// -2 on an empty index (rec_no and __ndx_key untouched).
int16_t _ndx_find_last(NDX* ndx, int32_t* rec_no);
int16_t ndx_last(NDX* ndx, int32_t block_no, int32_t* rec_no);
// Steps from the current entry; block_no is p[p_index].block. Next gives -2
// or -27 at the end, prior -3 at the start; both give that before any search.
int16_t _ndx_next(NDX* ndx, int32_t block_no, int32_t* rec_no);
int16_t _ndx_prior(NDX* ndx, int32_t block_no, int32_t* rec_no);
// Steps p_index up one level: that level's block, or -22 at the root.
int32_t _ndx_find_owner(NDX* ndx);

// ---- Insertion (ndx_insert.cpp). ---------------------------------------------
// Adds (key, rec_no) before any equal key; -5 in a unique index holding key.
// key may be overwritten with the highest key of a split's lower half.
int16_t _ndx_append(NDX* ndx, char* key, int32_t rec_no);
int16_t ndx_add(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key);
int16_t ndx_devide(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key);
void _ndx_insert(NDX* ndx, int16_t idx, int32_t blk_no, int32_t rec_no, const char* key,
                 uint8_t* rec);
void _ndx_devide_block(NDX* ndx, int32_t block_no, int32_t rec_no, uint8_t* rec, char* key,
                       uint8_t* dev_rec, char* dev_key);
int16_t _ndx_mod_block(NDX* ndx, const char* key);

// ---- Removal (ndx_remove.cpp). -----------------------------------------------
// Removes the entry (key, rec_no); -22 when no entry with key names rec_no.
// key may be overwritten with a block's new highest key.
int16_t _ndx_remove(NDX* ndx, char* key, int32_t rec_no);
int16_t ndx_rmv(NDX* ndx, char* key);
int16_t ndx_garbage_block(NDX* ndx, char* key);

// ---- Invariant checker (ndx_check.cpp). --------------------------------------
enum class NdxFault : int16_t {
    header,      // the header's sizes or block numbers are inconsistent
    range,       // a child block outside [1, next_block)
    revisit,     // a block reached a second time
    unreadable,  // a block cannot be read (the code is in detail)
    count,       // a count outside the capacity, or an empty non-root block
    kind,        // child fields disagree on leaf or branch
    order,       // a key below the one before it, in or across leaves
    duplicate,   // equal keys in a unique index
    branch_key,  // a branch key differs from the highest key below it
    record,      // a record number below 1 or above the bound
    depth,       // deeper than the 27 levels a search can reach
};

struct NdxProblem {
    NdxFault fault;
    int32_t block;   // block concerned; 0 for the header
    int16_t entry;   // entry position; -1 for the block as a whole
    int32_t detail;  // the offending value (count, child, record, code)
};

struct NdxCheck {
    int32_t problems;          // problems found (may exceed kListed)
    int32_t entries;           // leaf entries reached
    int32_t blocks;            // blocks reached
    int16_t depth;             // levels of the tree
    bool byte_ordered;         // a numeric index whose keys ascend as bytes, not as
                               // values: written by an older version of this library
    static constexpr int kListed = 64;
    int16_t listed;            // problems stored in list, the first found
    NdxProblem list[kListed];
};

// Walks the whole tree of an open index without disturbing its cache order,
// path or __ndx_buff (cached images are taken as current, others read from
// the file). max_record > 0 bounds record numbers. Returns 0 when the walk
// ran (problems reported in out), -25 for a null argument, -13 without
// memory for the block map. An index found out of key order is refused for
// changes (-34) from then on.
int16_t ndx_check(NDX* ndx, int32_t max_record, NdxCheck* out);
// One line of text naming a fault kind ("branch key differs ...").
const char* ndx_fault_text(NdxFault fault);

}  // namespace tabulo
