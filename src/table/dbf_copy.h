// A table written anew from an open one: its header and field list, and its
// records as stored, for the front ends that rebuild a table beside the old
// one (packing it, or mending its header) and then put it in its place.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo {

// How the new file is laid out.
struct DbfCopyPlan {
    int32_t count;    // records the new header counts
    int32_t fields;   // -1: the header as the model's file holds it, up to its
                      // header length; else its first `fields` descriptors and a
                      // terminator, the header length 33 + 32 per field
    int32_t records;  // whole records copied as stored, from record 1 on (also
                      // past the model's count); none for 0
    int64_t records_at = -1;  // where the model's records begin: -1 at its header
                              // length, else this offset (a header length that is wrong)
};

// Creates (or empties) the table file `database` and writes the model's
// header (the count of the plan, the mark cleared, the date as read), the
// field list, and the records of the plan. When the version byte names a
// memo file, an empty memo file is made beside the new table. The model's
// descriptors and records are read from its file, bounded by the file's
// size. 0, or -27 for a plan the file cannot give (descriptors or records
// beyond its end, a header of more than 32767 bytes, records to copy while
// a batch of the model gathers some: they are not in its file yet), -29 a
// model whose header or record length is no length, -91 or -92 a file that
// cannot be made, -24 or -28 a failed transfer; the new files then stay.
int16_t dbf_write_copy(DBF* model, const char* database, const DbfCopyPlan& plan);

}  // namespace tabulo
