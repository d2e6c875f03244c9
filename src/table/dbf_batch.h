// The batch of appends of a table whose front end asked for one
// (dbf_batch_begin in dbf.h): records appended while it is on gather in one
// buffer, numbered after the records of the file, and are served to reads
// from there until the front end writes them in one transfer or drops them.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::dbf {

inline constexpr int32_t kBatchBytes = 256 << 10;

struct Batch {
    char* bytes;       // capacity records; null while no batch is on
    int32_t capacity;  // records the buffer holds, one at least
    int32_t count;     // records gathered: the last `count` of the table's count
};

// The records the file holds: the table's count less those gathered.
int32_t file_records(const DBF* dbf);
// Whether a batch is on and its buffer has no room left.
bool batch_full(const DBF* dbf);
// Gathered records from rec_no on, at most count of them, into buf: the
// number copied (0 when rec_no is a record of the file).
int32_t batch_copy(const DBF* dbf, int32_t rec_no, int32_t count, char* buf);
// Gathers record (its flag set live in the caller's buffer) as the table's
// new last record: true; false when no batch is on or it is full.
bool batch_add(DBF* dbf, char* record);
// Takes the last record gathered back out of the batch: true; false when
// none is gathered. The count is the caller's.
bool batch_take_last(DBF* dbf);
// Releases the buffer (records still gathered are forgotten): the batch is
// ended or the descriptor is being released.
void batch_release(DBF* dbf);

}  // namespace tabulo::dbf
