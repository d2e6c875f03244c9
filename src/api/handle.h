// What the flat functions share: the checks of an index list, the release
// of a handle's files, the key of a record for one index of a handle, and
// the load entry of this host.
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

// Number of index entries of a list (null tag ends it; a null list is
// empty; at most INT16_MAX counted). Every entry is checked, also beyond the
// seventh: a null or over-long tag, and when need_key a null or over-long
// expression or key type, give -29. The limit of seven is the caller's.
int16_t check_index_list(const char* const* key_buf, bool need_key);

// Index file name: the table's directory followed by the tag (completion
// adds ".NDX" when the tag has no extension). Shared by both front ends.
void index_file_name(const DBF* dbf, const char* tag, char* out, size_t out_size);

// The number of open indexes, bounded to the seven slots.
int index_count(const dBASE3* db);

// Closes the table and every index of the handle; results not reported.
void close_files(dBASE3* db);

// The key of record for the index ndx, blank-filled to its key length, in a
// buffer of kKeyBuf bytes. 0 or the key builder's code.
int16_t record_key(DBF* dbf, const NDX* ndx, const char* record, char* keybuf);

// Whether two keys agree over the index's key length.
bool same_key(const NDX* ndx, const char* a, const char* b);

// Times the load entry has run in this process.
int load_count();

}  // namespace tabulo::api

// The load entry of the design's host: 1 lets the load succeed. Not
// exported; on this host it runs once when the library is loaded.
extern "C" int16_t LIBMAIN(uint16_t hInstance, uint16_t wDataSeg, uint16_t cbHeapSize, const char* lpCmdLine);
