// What the flat functions share: the handle's own state beside the dBASE3
// its callers see, the checks of an index list, the release of a handle's
// files, the key of a record for one index of a handle and its removal, the
// append of a record, the write of a batch of appends, and the load entry of
// this host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::api {

constexpr int kMaxIndexes = 7;     // indexes a handle holds
constexpr size_t kTagMax = 8;      // characters of a tag
constexpr size_t kExprMax = 99;    // characters of a key expression
constexpr size_t kTypeMax = 10;    // characters of a key type
constexpr size_t kKeyBuf = 256;    // key buffers of the flat functions

// A handle as DBSOPEN and DBCREAT allocate it: the dBASE3 first, so that the
// pointer callers hold is the whole's, and what the flat functions keep of
// their own after it.
struct Handle {
    dBASE3 db;
    uint8_t marks_held;  // bit k: the index ip[k] keeps its left-open mark
                         // to the close (hold_marks), its entries wrong
    int32_t timeout_ms;  // wait for the step lock (share.h): 0 the default,
                         // -1 none
    bool in_txn;         // between DBBEGIN and DBCOMMIT or DBROLLBACK
    int32_t txn_mib;     // memory a transaction may hold: 0 the default
};

inline uint8_t& marks_held(dBASE3* db) { return reinterpret_cast<Handle*>(db)->marks_held; }

// Number of index entries of a list (null tag ends it; a null list is
// empty; at most INT16_MAX counted). Every entry is checked, also beyond the
// seventh: a null or over-long tag, and when need_key a null or over-long
// expression or key type, give -29. The limit of seven is the caller's.
int16_t check_index_list(const char* const* key_buf, bool need_key);

// Index file name: the table's directory followed by the tag (completion
// adds ".NDX" when the tag has no extension). Shared by both front ends.
void index_file_name(const DBF* dbf, const char* tag, char* out, size_t out_size);

// Creates the index file of a list entry (tag's file name, expression,
// key type) for the table dbf: the key type checked against the
// expression and fitted to it (fit_key_type), then _ndx_creat. Null with
// __db_error set on a refusal (the code of fit_key_type) or a failure.
NDX* create_index(DBF* dbf, const char* file, const char* iexpr, const char* type);

// Builds an index file afresh for each of the count entries of key_buf over
// the open table dbf, reading the records into scan (its record length):
// DBCREATNDX's and DB3::CreatNdx's loop. An entry whose key type does not
// fit its expression is left unbuilt and the next one is built; a file that
// cannot be made ends the loop with __db_error's code. The result is the
// last entry's: its build's code, or its close's when the build's blocks
// did not reach the disk; 0 for a complete build.
int16_t build_indexes(DBF* dbf, const char* const* key_buf, int count, char* scan);

// The number of open indexes, bounded to the seven slots.
int index_count(const dBASE3* db);

// One step of DBREADNEXT (forward) or DBREADPRIOR through the current
// index: on to the next live record, read into record (read.cpp).
int16_t index_step(dBASE3* db, char* record, bool forward);

// Closes the table and every index of the handle; results not reported.
void close_files(dBASE3* db);

// A new handle, zeroed (its own state too): null without memory. Released
// by host::ops().release, as DBCLOSE does.
dBASE3* new_handle();
// DBCLOSE without the release of the handle: a transaction left open rolled
// back, a shared handle's headers written in a step of its own (marks kept
// for the last writer), the batch written, every file closed. The class
// DB3 closes its files this way too.
void close_handle(dBASE3* db);

// DBWRITE's append of record to the table and every index, as one change
// (the caller runs it as a step: share.h). On a refusal the keys added are
// taken out again and the table takes the record back; *refused (may be
// null) then names the index that refused, or -1 when the table did.
int16_t append_record(dBASE3* db, char* record, int* refused);

// The key of record for the index ndx, blank-filled to its key length, in a
// buffer of kKeyBuf bytes. 0 or the key builder's code.
int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf);

// Whether two keys agree over the index's key length.
bool same_key(const NDX* ndx, const char* a, const char* b);

// Before a record changes from `from` to `to`: each of the count indexes of
// ip whose key changes with it (or cannot be made) goes to disk marked as
// being changed, so that a writer killed once the record is out leaves those
// indexes saying so, although their changes are still in the cache. A null
// `from` (an append) marks every index. An index whose key stays is left
// alone: its header is not this writer's to rewrite. 0, or the first
// failing mark's code (nothing of the table changed then).
int16_t mark_moving_keys(DBF* dbf, const NDX_PTR* ip, int count, const char* from, const char* to);
// Whether each of the count indexes of ip can make the record's key: 0, or
// the key builder's code (an index whose expression the table cannot
// evaluate), so that a removal is refused before any index loses an entry.
int16_t keys_can_be_made(DBF* dbf, const NDX_PTR* ip, int count, const char* record);
// The same before record rec_no is rewritten as `to` without its indexes:
// the old contents are read for their keys. Nothing is marked when there is
// no record rec_no to read (the write then fails on its own); -13 without
// memory for the copy.
int16_t mark_rewritten_keys(DBF* dbf, const NDX_PTR* ip, int count, int32_t rec_no, const char* to);

// Takes the key of record for rec_no out of the index ip[k] (write.cpp).
int16_t remove_key(dBASE3* db, int k, const char* record, int32_t rec_no);
// The same for the indexes 0 to count - 1; the first failure is returned.
int16_t remove_keys(dBASE3* db, int count, const char* record, int32_t rec_no);

// Writes the records a batch of db gathered (DBBATCH) to the table file,
// the one way they get there (batch.cpp). When the write fails they are
// taken back as a whole: their keys leave every open index, the count falls
// to the records of the file and the file is cut there. 0 (also with none
// gathered); the write's code; -90 when a key could not be taken out (that
// index then holds its mark: hold_marks).
int16_t write_batch(dBASE3* db);

// A checkpoint: the gathered records, the table's count, then each index's
// blocks and clean header. For a writer denying others write, whose index
// blocks wait in memory (defers), it is one step under the step lock, so
// that readers beside it see it whole; at the close the lock not had in
// time does not stop it.
int16_t flush_files(dBASE3* db, bool closing = false);
// Before a checkpoint or the close of the indexes: each index whose mark is
// held writes its changed blocks under the mark and keeps its header off
// the disk, so that the mark stays and the next open refuses the index.
void hold_marks(dBASE3* db);

// Times the load entry has run in this process.
int load_count();

}  // namespace tabulo::api

// The load entry of the design's host: 1 lets the load succeed. Not
// exported; on this host it runs once when the library is loaded.
extern "C" int16_t LIBMAIN(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize, const char* lpCmdLine);
