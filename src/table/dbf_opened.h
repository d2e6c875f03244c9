// What an open table keeps beside the DBF its callers see: the record window
// (dbf_window.h), the field index and the batch of appends (dbf_batch.h).
// _dbf_open allocates them together; the DBF is the first member, so the
// pointer callers hold is the whole's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "table/dbf_batch.h"
#include "table/dbf_window.h"
#include "tabulo/tabulo.h"

namespace tabulo::dbf {

// Where each field lies, worked out once the descriptors are known: lookups
// by name try the field after the one found last before they scan (callers
// mostly go through the fields in order) and add up no widths.
struct FieldSlot {
    int32_t offset;   // in the record
    uint8_t length;   // characters of the stored name
    bool first;       // no field before it has the same name
};

struct FieldIndex {
    FieldSlot* slots;  // number_of_field entries, in the descriptors' allocation
    int32_t next;      // the field after the one found last
};

// A step of a handle whose table others may change at the same time
// (dbf_step_begin in dbf.h).
struct Share {
    bool in_step;   // between dbf_step_begin and dbf_step_end
    bool raised;    // this step has raised the counter before its first write
    bool claimed;   // this open holds the host's writing claim
    int32_t memo_blocks;  // the memo file's counter when the step began
    int32_t records;      // the count when the step began
    uint32_t counter;     // the change counter when the step began
    void* before;         // images of the file's records the step overwrote, by
                          // number (dbf_share.cpp), or null
    bool txn;             // within a transaction (dbf_txn_begin)
    void* held;           // the records a transaction changed, by number (dbf_share.cpp)
};

struct Opened {
    DBF dbf;
    Share share;
    Window window;
    FieldIndex fields;
    Batch batch;
};

inline Window& window_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->window; }
inline Share& share_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->share; }
inline const Share& share_of(const DBF* dbf) { return reinterpret_cast<const Opened*>(dbf)->share; }
inline FieldIndex& fields_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->fields; }
inline Batch& batch_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->batch; }
inline const Batch& batch_of(const DBF* dbf) { return reinterpret_cast<const Opened*>(dbf)->batch; }

// Bytes of a descriptor array of n entries with room for its field index.
inline size_t descriptor_bytes(size_t n) { return n * (sizeof(STRUCT_DEF) + sizeof(FieldSlot)); }
// Works out the field index of dbf's descriptors into the room after them
// (dbf_field.cpp).
void index_fields(DBF* dbf, size_t allocated);

}  // namespace tabulo::dbf
