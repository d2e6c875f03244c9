// Filling a new index from the table it belongs to, by sorting: the one way
// both front ends (DBCREATNDX, DB3::CreatNdx) and the command-line tool
// build an index.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::api {

// Called after each stretch of records read, with the records read so far.
using BuildProgress = void (*)(int32_t done, void* context);

// Fills ndx, a new and empty index just made by _ndx_creat, with the key of
// every live record of the open table dbf, reading the table once in large
// sequential reads (no locks are taken, as the record-by-record scan takes
// none). The result and the index are those of reading records 1, 2, ...
// with _dbf_get and adding each live record's key with _ndx_append: the code
// of the first key that cannot be made (the index then holds the records
// before it), -5 for the first record whose key a unique index already
// holds (the same), the code of a failed read, else 0 when the scan reached
// the end of the table or of the file. record (the table's record length)
// ends holding the last record read. progress may be null.
int16_t build_index(DBF* dbf, NDX* ndx, char* record, BuildProgress progress = nullptr,
                    void* context = nullptr);

}  // namespace tabulo::api
