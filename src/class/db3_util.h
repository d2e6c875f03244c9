// What the files of the class DB3 share: the limits of an object and its
// lists, and the object's flat handle (DB3::handle), through which every
// method that reads or writes the files calls the flat functions, so that
// the object works in steps and transactions as a flat handle does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tabulo/db3.h"
#include "tabulo/tabulo.h"

namespace tabulo::db3 {

constexpr int16_t kMaxIndexes = 7;    // entries of DB3::ip
constexpr size_t kKeySize = 256;      // key buffers: any key and its zero byte
constexpr int16_t kTagMax = 8;        // characters of a tag

// The object's handle brought up to its members: the table, the indexes,
// the current index (np as ndx_ptr) and the current record. Only while the
// object has a table.
inline dBASE3* flat(const DB3& db) {
    dBASE3* h = db.handle;
    h->dbf = db.dbf;
    h->key_su = db.key_su;
    std::memcpy(h->ip, db.ip, sizeof h->ip);
    h->ndx_ptr = db.np >= 0 && db.np < db.key_su ? db.ip[db.np].ndx : nullptr;
    h->rec_no = db.rec_no;
    return h;
}

// The object's current index and record taken back from its handle after
// a call.
inline void settle(DB3& db) {
    db.rec_no = db.handle->rec_no;
    for (int16_t k = 0; k < db.key_su && k < kMaxIndexes; ++k)
        if (db.handle->ndx_ptr && db.ip[k].ndx == db.handle->ndx_ptr) db.np = k;
}

// Runs call(handle) for the object: its members handed over before and
// taken back after.
template <class F>
auto through(DB3& db, F&& call) -> decltype(call(db.handle)) {
    auto rc = call(flat(db));
    settle(db);
    return rc;
}

}  // namespace tabulo::db3
