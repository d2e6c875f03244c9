// Steps of a handle whose table others may change at the same time (opened
// without denying them write): each call that reads or writes runs as one
// step under the table's step lock, shared for reading and exclusive for
// writing, after the handle has taken from the files what other handles
// changed since its last step; a writing step ends with every change on
// disk. Handles denying others write are alone with their files and take
// no step lock.
//
// A walk or lookup through an index, a record read by its number and the
// count (Access::look) first run without the lock, as a sequence lock's
// reader: when every file's change counter, read
// from the host's view of the file (map_head), is even and as the handle
// last took it before the step and again after, nothing was written while
// the step read, and its answer stands; otherwise the step is taken again
// under the lock from the handle's state before it.
#pragma once

#include <cstdint>

#include "tabulo/tabulo.h"

namespace tabulo::api {

// look: a read of the table and its indexes only (no memo), run unlocked
// first; read: under the shared lock; write: the exclusive lock.
enum class Access { look, read, write };

// Milliseconds a step waits for the lock unless DBSETTIMEOUT says otherwise.
constexpr int32_t kDefaultTimeout = 10000;
// Memory a transaction may hold unless DBTXNLIMIT says otherwise.
constexpr int32_t kDefaultTxnMib = 64;

// Whether a transaction of the handle is open (DBBEGIN).
bool in_transaction(const dBASE3* db);
// After a call within a transaction: -37 when it now holds more than it
// may, the transaction rolled back; else code.
int16_t txn_checked(dBASE3* db, int16_t code);

// The files a step takes care of.
struct Files {
    DBF* dbf;
    NDX_PTR* ip;
    int count;           // indexes in ip
    int32_t timeout_ms;  // the wait for the lock
    uint8_t* marks;      // bit k: ip[k] keeps its mark to the close; may be null
};
Files files_of(dBASE3* db);

// Whether the handle works in steps.
bool shares(const dBASE3* db);
int16_t step_begin(const Files& f, Access access, bool closing = false);
int16_t step_write(const Files& f);
int16_t step_undo(const Files& f, int16_t code);
void step_release(const Files& f);
// Takes the step lock and brings the handle up to date with the files:
// 0, -36 (the lock not had in time), or the refresh's code (lock given up).
// For the close, an index refused as left half-changed (-93) is no failure:
// it keeps its mark (hold_marks), the others close cleanly.
int16_t step_begin(dBASE3* db, Access access, bool closing = false);
// After a writing step's changes: the memo counter, the table's header and
// every index's changed blocks and header written. 0 or the first failure.
int16_t step_write(dBASE3* db);
// Gives the step lock up.
void step_release(dBASE3* db);

// A writing step whose end could not be written whole: the table and every
// index get back what the step overwrote, so that the step is not done.
// code, or -90 when that too failed (the indexes then keep their marks to
// the close: hold_marks).
int16_t step_undo(dBASE3* db, int16_t code);

// The unlocked run of a look step: look_begin is true when every counter is
// as the handle left it (the handle's walk state is then kept aside), and
// look_end true when they still are, so that f's answer stands; when not,
// the walk state is put back and the index caches dropped, for the step to
// be taken again under the lock. look_moved tells a loop within the step
// that the files changed under it, so that it stops (its answer is then
// dropped): bytes read while a writer writes may describe no index at all.
struct Look;
bool look_begin(dBASE3* db, Look*& look);
bool look_end(dBASE3* db, Look* look);
bool look_moved(const dBASE3* db);

// A handle that may write and denies others write keeps the index blocks
// it changes in memory from one checkpoint to the next (ndx_defer_begin), so
// that the files hold the last checkpoint whole; flush_files writes them as
// one step. defer_begin starts that for every index of the handle, and
// defer_bounded checkpoints when what it holds outgrows the handle's
// transaction limit (DBTXNLIMIT). defer_lock takes the step lock alone for
// the checkpoint (-36 unless closing: a close writes without it rather than
// lose the blocks); defer_write writes the held blocks between the
// counters' raises, undone whole when a write fails.
bool defers(const dBASE3* db);
void defer_begin(dBASE3* db);
int16_t defer_bounded(dBASE3* db);
int16_t defer_lock(dBASE3* db, bool closing);
int16_t defer_write(dBASE3* db);

// Runs f as one step when the handle shares its table, else as it is. A
// writing step's end that fails undoes the step, whose result is then the
// failure's.
template <class F>
auto in_step(dBASE3* db, Access access, F&& f) -> decltype(f()) {
    if (!shares(db)) {
        if (access != Access::write || !defers(db)) return f();
        defer_begin(db);
        auto rc = f();
        if (int16_t flushed = defer_bounded(db); flushed != 0 && rc == 0) rc = flushed;
        return rc;
    }
    if (access == Access::look) {
        Look* look = nullptr;
        if (!in_transaction(db) && look_begin(db, look)) {
            auto rc = f();
            if (look_end(db, look)) return rc;
        }
        access = Access::read;
    }
    // A transaction is one step from DBBEGIN to DBCOMMIT: its lock is held.
    if (in_transaction(db)) {
        auto rc = f();
        int16_t held = txn_checked(db, 0);
        return held != 0 ? held : rc;
    }
    if (int16_t r = step_begin(db, access); r != 0) return r;
    auto rc = f();
    if (access == Access::write) {
        if (int16_t ended = step_write(db); ended != 0) rc = step_undo(db, ended);
    }
    step_release(db);
    return rc;
}

}  // namespace tabulo::api
