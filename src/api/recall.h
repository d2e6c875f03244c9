// Recalling a record marked deleted with every open index kept in step: the
// undelete that a record needs when an index has no entry for it (an index
// built while it was deleted, or keys taken out by DBERASE).
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::api {

// Makes the current record of db live again. Each open index that holds no
// entry (key, record) for it gets one first; when a unique index holds the
// record's key for another record, -5 and nothing is changed. record
// receives the record as written (live). 0 also for a record that is live
// already (nothing written); -3 no current record; the codes of the record
// read and write, of key making and of the index insertion otherwise, with
// the entries added before a failure taken out again (-90 when that fails).
// A batch of appends (DBBATCH) is written first: its failure is the result.
int16_t recall(dBASE3* db, char* record);

}  // namespace tabulo::api
