// Steps of a shared handle (share.h), the unlocked run of its walks and
// lookups, and the wait they allow for the step lock (DBSETTIMEOUT).
#include "api/share.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "api/handle.h"
#include "common/error.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "table/dbf.h"
#include "table/dbf_format.h"

namespace tabulo::api {

namespace {

constexpr int16_t kWriteAccess = 0x06;  // open-mode bits that let the host write

int32_t timeout_of(dBASE3* db) {
    int32_t ms = reinterpret_cast<Handle*>(db)->timeout_ms;
    return ms > 0 ? ms : ms == 0 ? kDefaultTimeout : 0;
}

void hold_mark(const Files& f, int k) {
    if (f.marks) *f.marks = static_cast<uint8_t>(*f.marks | (1u << k));
}

// Everything the files say now: the table's header and memo counter, and
// each index whose counter moved.
int16_t refresh(const Files& f) {
    if (int16_t r = dbf_refresh(f.dbf)) return r;
    int16_t result = 0;
    for (int k = 0; k < f.count; ++k) {
        int16_t r = ndx_refresh(f.ip[k].ndx);
        // An index a writer left half-changed keeps its mark to the close,
        // so that its next open refuses it until it is rebuilt; the others
        // are brought up to date all the same.
        if (r == DB_ERR_NDX) hold_mark(f, k);
        if (result == 0) result = r;
    }
    return result;
}

Handle* handle_of(dBASE3* db) { return reinterpret_cast<Handle*>(db); }

size_t txn_limit(dBASE3* db) {
    int32_t mib = handle_of(db)->txn_mib;
    return static_cast<size_t>(mib > 0 ? mib : kDefaultTxnMib) << 20;
}

size_t txn_bytes(const dBASE3* db) {
    size_t bytes = dbf_held_bytes(db->dbf);
    for (int k = 0; k < index_count(db); ++k) bytes += ndx_held_bytes(db->ip[k].ndx);
    return bytes;
}

// Drops what a transaction holds and gives the lock up: the files are as
// DBBEGIN found them, and so is what the handle takes them to be.
void txn_abort(dBASE3* db) {
    handle_of(db)->in_txn = false;
    dbf_batch_end(db->dbf);  // the gathered appends leave, and the file is cut
    dbf_txn_rollback(db->dbf);
    for (int k = 0; k < index_count(db); ++k) ndx_txn_rollback(db->ip[k].ndx);
    step_release(db);
}

// The table's change counter: header bytes 20-23, within the view.
constexpr size_t kTableCounter = offsetof(DBF_HEADER, filler) + dbf::kCounterAt;
static_assert(kTableCounter == 20 && kTableCounter % 4 == 0);
static_assert(ndx::kCounterByte % 4 == 0 && ndx::kCounterByte + 4 <= host::kHeadBytes);

// A counter as another process's write left it in the view: one aligned
// load, whose acquire orders the step's reads after it.
uint32_t load_counter(const uint8_t* at) {
    uint32_t v = __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_ACQUIRE);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Of an index, what a walk or lookup changes in it: its search path and the
// state bytes of its anchor block (the last key given, its record).
constexpr size_t kWalkState = ndx::kStateHeldEnd + 4;

}  // namespace

struct Look {
    const dBASE3* db;
    int files;                                      // the table, then each index
    const uint8_t* at[1 + kMaxIndexes];             // each file's counter in its view
    uint32_t seen[1 + kMaxIndexes];                 // as the handle took it
    // The handle's place: its record, its current index and where a walk
    // stands in it. A step that names an index by its tag starts from the
    // root of that one, so only the current index's place is kept.
    NDX* ndx_ptr;
    int32_t rec_no;
    PATH p[28];
    int16_t p_index;
    uint8_t state[kWalkState];
};

namespace {

thread_local Look t_look;
thread_local const Look* t_looking = nullptr;

// Whether every counter still reads as the handle took it. The fence keeps
// the step's reads (from memory and through the host) before the loads.
bool unchanged(const Look& look) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer models no fences (and warns of them): there a
    // read-modify-write of this thread's own word orders its loads, as it
    // does on the processors we build for.
    static thread_local std::atomic<int> ordering{0};
    ordering.fetch_add(0, std::memory_order_acq_rel);
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    for (int i = 0; i < look.files; ++i)
        if (load_counter(look.at[i]) != look.seen[i]) return false;
    return true;
}

// Adds a file's counter to the look: false when the host gives no view, or
// the counter is odd (a writer within its step, or one dead there) or not
// the one the handle took at its last step.
bool watch(Look& look, int16_t fd, size_t offset, uint32_t known) {
    const uint8_t* view = host::ops().map_head(fd);
    if (!view || (known & 1u)) return false;
    look.at[look.files] = view + offset;
    look.seen[look.files] = known;
    ++look.files;
    return load_counter(view + offset) == known;
}

}  // namespace

bool look_begin(dBASE3* db, Look*& out) {
    Look& look = t_look;
    look.db = db;
    look.files = 0;
    const int count = index_count(db);
    if (!watch(look, db->dbf->fd, kTableCounter, dbf::counter_of(db->dbf->h))) return false;
    for (int k = 0; k < count; ++k) {
        const NDX* ndx = db->ip[k].ndx;
        if (!ndx || !watch(look, ndx->fd, ndx::kCounterByte, ndx::counter_of(ndx))) return false;
    }
    look.ndx_ptr = db->ndx_ptr;
    look.rec_no = db->rec_no;
    if (const NDX* ndx = db->ndx_ptr) {
        std::memcpy(look.p, ndx->p, sizeof ndx->p);
        look.p_index = ndx->p_index;
        std::memcpy(look.state, ndx->c[0].buff, kWalkState);
    }
    t_looking = &look;
    out = &look;
    return true;
}

bool look_end(dBASE3* db, Look* look) {
    t_looking = nullptr;
    if (unchanged(*look)) return true;
    // What the step read may be half of a change: its walk state goes back,
    // and the blocks it read leave, whatever the locked step finds.
    db->ndx_ptr = look->ndx_ptr;
    db->rec_no = look->rec_no;
    if (NDX* ndx = db->ndx_ptr) {
        std::memcpy(ndx->p, look->p, sizeof ndx->p);
        ndx->p_index = look->p_index;
        std::memcpy(ndx->c[0].buff, look->state, kWalkState);
    }
    for (int k = 0; k < index_count(db); ++k)
        if (db->ip[k].ndx) ndx::clear_cache(db->ip[k].ndx);
    return false;
}

bool look_moved(const dBASE3* db) { return t_looking && t_looking->db == db && !unchanged(*t_looking); }

bool in_transaction(const dBASE3* db) { return reinterpret_cast<const Handle*>(db)->in_txn; }

int16_t txn_checked(dBASE3* db, int16_t code) {
    if (txn_bytes(db) <= txn_limit(db)) return code;
    txn_abort(db);
    return TB_FAIL(DB_ERR_TXNFULL, "DTXN");
}

bool shares(const dBASE3* db) { return db && db->dbf && !host::denies_others_write(db->dbf->open_mode); }

Files files_of(dBASE3* db) {
    return {db->dbf, db->ip, index_count(db), timeout_of(db), &marks_held(db)};
}

int16_t step_begin(const Files& f, Access access, bool closing) {
    // A handle that cannot write reads under a shared lock for its changes too:
    // they are refused all the same.
    const bool writes = access == Access::write && (f.dbf->open_mode & kWriteAccess);
    if (host::ops().step_lock(f.dbf->fd, writes ? 2 : 1, f.timeout_ms) != 0) return TB_FAIL(DB_ERR_BUSY, "DSTEP");
    if (int16_t r = refresh(f); r != 0 && !(closing && r == DB_ERR_NDX)) {
        step_release(f);
        return r;
    }
    if (!writes) return 0;
    dbf_step_begin(f.dbf);
    for (int k = 0; k < f.count; ++k) ndx_step_begin(f.ip[k].ndx);
    return 0;
}

int16_t step_write(const Files& f) {
    // A handle that cannot write keeps its refused changes as it always has.
    if (!(f.dbf->open_mode & kWriteAccess)) return 0;
    // The table's count before the indexes' headers, as a checkpoint writes;
    // the first failure stops the step, to be undone whole (step_undo).
    if (int16_t r = dbf_step_end(f.dbf)) return r;
    for (int k = 0; k < f.count; ++k)
        if (int16_t r = ndx_step_end(f.ip[k].ndx)) return r;
    for (int k = 0; k < f.count; ++k) ndx_step_done(f.ip[k].ndx);
    return 0;
}

int16_t step_undo(const Files& f, int16_t code) {
    int16_t result = dbf_step_undo(f.dbf) == 0 ? code : int16_t{DB_ERR_UNDO};
    for (int k = 0; k < f.count; ++k) {
        if (ndx_step_undo(f.ip[k].ndx) == 0) continue;
        hold_mark(f, k);
        result = DB_ERR_UNDO;
    }
    return result;
}

void step_release(const Files& f) { host::ops().step_lock(f.dbf->fd, 0, 0); }

namespace {
bool alone_writing(const dBASE3* db) { return db && db->dbf && !shares(db) && (db->dbf->open_mode & kWriteAccess); }
}  // namespace

bool defers(const dBASE3* db) {
    if (!alone_writing(db)) return false;
    if (dbf_batch_on(db->dbf)) return true;
    // A checkpoint that failed after the batch ended leaves blocks held.
    for (int k = 0; k < index_count(db); ++k)
        if (ndx_deferred(db->ip[k].ndx)) return true;
    return false;
}

void defer_begin(dBASE3* db) {
    if (!alone_writing(db) || !dbf_batch_on(db->dbf)) return;
    for (int k = 0; k < index_count(db); ++k)
        if (db->ip[k].ndx) ndx_defer_begin(db->ip[k].ndx);
}

int16_t defer_bounded(dBASE3* db) {
    size_t held = 0;
    for (int k = 0; k < index_count(db); ++k) held += ndx_held_bytes(db->ip[k].ndx);
    return held > txn_limit(db) ? flush_files(db) : int16_t{0};
}

int16_t defer_lock(dBASE3* db, bool closing) {
    if (host::ops().step_lock(db->dbf->fd, 2, timeout_of(db)) != 0 && !closing) return TB_FAIL(DB_ERR_BUSY, "DSTEP");
    return 0;
}

int16_t defer_write(dBASE3* db) {
    const Files f = files_of(db);
    bool changed = db->dbf->update != 0;
    for (int k = 0; k < f.count; ++k) changed = changed || (f.ip[k].ndx && f.ip[k].ndx->update);
    if (!changed) return 0;
    dbf_step_begin(f.dbf);
    for (int k = 0; k < f.count; ++k) {
        if (!f.ip[k].ndx) continue;
        if (ndx::deferred(f.ip[k].ndx)) ndx_defer_flush_begin(f.ip[k].ndx);
        else ndx_step_begin(f.ip[k].ndx);
    }
    // The table's counter raised first (its header counting the records just
    // written), then each index's with its first block, as a commit writes.
    int16_t rc = dbf_mark_changing(f.dbf);
    for (int k = 0; rc == 0 && k < f.count; ++k)
        if (f.ip[k].ndx) rc = ndx_txn_commit(f.ip[k].ndx);
    if (rc == 0) rc = step_write(f);
    if (rc == 0) {
        for (int k = 0; k < f.count; ++k)
            if (f.ip[k].ndx) ndx_defer_flush_done(f.ip[k].ndx);
        return 0;
    }
    // The files go back to the last checkpoint; the handle keeps what it
    // holds, for the next checkpoint to write.
    if (dbf_step_undo(f.dbf) != 0) rc = DB_ERR_UNDO;
    for (int k = 0; k < f.count; ++k) {
        NDX* ndx = f.ip[k].ndx;
        if (!ndx) continue;
        const bool held = ndx->c[0].buff[ndx::kStateFlushing] != 0;
        if ((held ? ndx_defer_flush_undo(ndx) : ndx_step_undo(ndx)) == 0) continue;
        hold_mark(f, k);
        rc = DB_ERR_UNDO;
    }
    return rc;
}

int16_t step_begin(dBASE3* db, Access access, bool closing) { return step_begin(files_of(db), access, closing); }
int16_t step_write(dBASE3* db) { return step_write(files_of(db)); }
int16_t step_undo(dBASE3* db, int16_t code) { return step_undo(files_of(db), code); }
void step_release(dBASE3* db) { step_release(files_of(db)); }

}  // namespace tabulo::api

using namespace tabulo;
using namespace tabulo::api;

extern "C" {

TABULO_API int16_t DBSETTIMEOUT(dBASE3* db, int32_t milliseconds) {
    if (!db) return DB_ERR_NODESC;
    if (milliseconds < 0) return DB_ERR_VALUE;
    // 0 is kept as -1: no wait at all (0 in the handle means the default).
    handle_of(db)->timeout_ms = milliseconds == 0 ? -1 : milliseconds;
    return 0;
}

TABULO_API int16_t DBBEGIN(dBASE3* db) {
    if (!db) return DB_ERR_NODESC;
    if (!shares(db) || in_transaction(db) || !(db->dbf->open_mode & kWriteAccess)) return DB_ERR_VALUE;
    if (int16_t r = step_begin(db, Access::write)) return r;
    dbf_txn_begin(db->dbf);
    // Appends gather in a batch, written past the count when it is full.
    if (int16_t r = dbf_batch_begin(db->dbf)) {
        txn_abort(db);
        return r;
    }
    for (int k = 0; k < index_count(db); ++k) ndx_txn_begin(db->ip[k].ndx);
    handle_of(db)->in_txn = true;
    return 0;
}

TABULO_API int16_t DBCOMMIT(dBASE3* db) {
    if (!db) return DB_ERR_NODESC;
    if (!in_transaction(db)) return DB_ERR_VALUE;
    handle_of(db)->in_txn = false;
    // The records, then the index blocks, then (step_write) the memo
    // counter and the headers with their counters.
    int16_t rc = write_batch(db);
    if (rc == 0) rc = dbf_batch_end(db->dbf);
    if (rc == 0) rc = dbf_txn_commit(db->dbf);
    for (int k = 0; rc == 0 && k < index_count(db); ++k) rc = ndx_txn_commit(db->ip[k].ndx);
    if (rc == 0) rc = step_write(db);
    if (rc != 0) rc = step_undo(db, rc);
    step_release(db);
    return rc;
}

TABULO_API int16_t DBROLLBACK(dBASE3* db) {
    if (!db) return DB_ERR_NODESC;
    if (!in_transaction(db)) return DB_ERR_VALUE;
    txn_abort(db);
    return 0;
}

TABULO_API int16_t DBTXNLIMIT(dBASE3* db, int32_t mebibytes) {
    if (!db) return DB_ERR_NODESC;
    if (mebibytes < 1 || mebibytes > 65536) return DB_ERR_VALUE;
    handle_of(db)->txn_mib = mebibytes;
    return 0;
}

}  // extern "C"
