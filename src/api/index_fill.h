// Filling a new index from a table that the caller holds open, for callers
// that keep the table open themselves while the index is built (the
// command-line tool holds it against other writers meanwhile).
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::api {

// Called after every record of a fill with the records done so far.
using FillProgress = void (*)(int32_t done, void* context);

// Adds the key of every live record of dbf, records 1 to the header's count
// in order, to ndx (a new, empty index). record is a buffer of the table's
// record length. 0 when every counted record was read; else the code of the
// key build, insertion or record read that stopped the fill (a record the
// file does not hold gives -2, as a table cut short). progress may be null.
int16_t fill_index(DBF* dbf, NDX* ndx, char* record, FillProgress progress, void* context);

}  // namespace tabulo::api
