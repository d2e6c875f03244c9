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

struct Opened {
    DBF dbf;
    Window window;
    FieldIndex fields;
    Batch batch;
};

inline Window& window_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->window; }
inline FieldIndex& fields_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->fields; }
inline Batch& batch_of(DBF* dbf) { return reinterpret_cast<Opened*>(dbf)->batch; }
inline const Batch& batch_of(const DBF* dbf) { return reinterpret_cast<const Opened*>(dbf)->batch; }

// Bytes of a descriptor array of n entries with room for its field index.
inline size_t descriptor_bytes(size_t n) { return n * (sizeof(STRUCT_DEF) + sizeof(FieldSlot)); }
// Works out the field index of dbf's descriptors into the room after them
// (dbf_field.cpp).
void index_fields(DBF* dbf, size_t allocated);

}  // namespace tabulo::dbf
