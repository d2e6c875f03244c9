// TABULO through its flat functions (DBCREAT, DBSETDATA, DBWRITE, DBSOPEN,
// DBREADIDX, DBREADFIRST/NEXT, DBCREATNDX, DBGETDATA, DBCLOSE), and W2
// through the table engine's read by record number; the same with handles
// that deny others write access; and, for comparison, the index build as
// it was before it sorted: every record's key appended in turn.
#include "api/handle.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "sides.h"
#include "table/dbf.h"
#include "tabulo/tabulo.h"

namespace bench {

namespace {

const char* const kFields[] = {"NAME", "C20", "AMOUNT", "N10.2", "BORN", "D", "ACTIVE", "L", nullptr};
// One index as three strings: its name, its key expression and its key type, ended by null.
// kNoIndex is the same list with no entries.
const char* const kNameIndex[] = {"NAME", "NAME", "C20", nullptr};
const char* const kNoIndex[] = {nullptr};
const char* const kFieldNames[] = {"NAME", "AMOUNT", "BORN", "ACTIVE"};

// Creates the table (and its indexes) and appends every record; with a
// reopen mode the new files are closed and opened again in that mode first;
// in_transaction makes every append one transaction of the shared handle.
bool append(const Ctx& c, const std::string& table, const char* const* keys, int16_t reopen = 0,
            bool in_transaction = false) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, keys);
    if (!db) return fail("DBCREAT %s: %d", table.c_str(), DBERRORNO());
    // A mode of 0 keeps the handle DBCREAT gave; any other mode swaps it for one from DBSOPEN, and
    // the appends below go through that.
    if (reopen) {
        DBCLOSE(db);
        db = DBSOPEN(table.c_str(), keys, reopen);
        if (!db) return fail("DBSOPEN %s: %d", table.c_str(), DBERRORNO());
    }
    if (in_transaction && (DBTXNLIMIT(db, 4096) != 0 || DBBEGIN(db) != 0)) {
        DBCLOSE(db);
        return fail("DBBEGIN");
    }
    char rec[kRecordLength];
    // Blanked once, not per record: the same four fields are set anew each time round, and bytes
    // outside them stay spaces.
    std::memset(rec, ' ', sizeof rec);
    for (int32_t i = 0; i < c.n; ++i) {
        const Rec& r = c.data->recs[static_cast<size_t>(i)];
        // The first nonzero code skips the remaining steps, so a record with a field that failed
        // is not written, and that code is the one reported.
        int16_t rc = DBSETDATA(db, rec, "NAME", r.name);
        if (rc == 0) rc = DBSETNUMDATA(db, rec, "AMOUNT", r.amount);
        if (rc == 0) rc = DBSETDATA(db, rec, "BORN", r.born);
        if (rc == 0) rc = DBSETDATA(db, rec, "ACTIVE", r.active);
        if (rc == 0) rc = DBWRITE(db, rec);
        if (rc != 0) {
            DBCLOSE(db);
            return fail("record %d: %d", i + 1, rc);
        }
    }
    if (in_transaction) {
        // The commit comes before DBCLOSE, and its code is held in rc so that closing cannot
        // disturb what is reported.
        if (int16_t rc = DBCOMMIT(db); rc != 0) {
            DBCLOSE(db);
            return fail("DBCOMMIT: %d", rc);
        }
    }
    DBCLOSE(db);
    return true;
}

// Every field of the record as text; false when NAME is not name.
bool read_fields(dBASE3* db, const char* rec, const char* name, char* name_out) {
    // The other three fields are fetched for the work of converting them, and their text is
    // dropped. The loop starts at 1 because NAME, entry 0, has already gone to name_out, where
    // walk needs it for its order check.
    char text[64];
    if (DBGETDATA(db, rec, "NAME", name_out) != 0) return false;
    for (int k = 1; k < 4; ++k)
        if (DBGETDATA(db, rec, kFieldNames[k], text) != 0) return false;
    return !name || same_name(name_out, name);
}

// Handles of the exclusive rows: reading, and reading and writing, with
// others allowed to read only.
constexpr int16_t kReadDenyingWrite = DB_READ | DB_DENY_WRITE;
constexpr int16_t kWriteDenyingWrite = DB_READWRITE | DB_DENY_WRITE;

// Tables are split by path: c.a() has no index and serves W1, W2 and W6, while c.b() has the NAME
// index and serves W3, W4 and W5. A reading workload therefore needs the matching append to have
// run first.
bool w1(const Ctx& c) { return append(c, c.a(), kNoIndex); }
bool w3(const Ctx& c) { return append(c, c.b(), kNameIndex); }
bool w3_denying(const Ctx& c) { return append(c, c.b(), kNameIndex, kWriteDenyingWrite); }
bool w1_transaction(const Ctx& c) { return append(c, c.a(), kNoIndex, 0, true); }
bool w3_transaction(const Ctx& c) { return append(c, c.b(), kNameIndex, 0, true); }

bool read_by_number(const Ctx& c, int16_t mode) {
    dBASE3* db = DBSOPEN(c.a().c_str(), kNoIndex, mode);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength];
    char name[64];
    // A table with more or fewer than n records fails here, before any read; the loop alone would
    // not notice extra ones.
    bool ok = db->dbf->h.number_of_record == c.n;
    for (int32_t i = 1; ok && i <= c.n; ++i)
        ok = tabulo::_dbf_get(db->dbf, i, rec) == 0 &&
             read_fields(db, rec, c.data->recs[static_cast<size_t>(i - 1)].name, name);
    DBCLOSE(db);
    return ok ? true : fail("reading by number");
}

bool w2(const Ctx& c) { return read_by_number(c, DB_READ); }
bool w2_denying(const Ctx& c) { return read_by_number(c, kReadDenyingWrite); }

bool lookups(const Ctx& c, int16_t mode) {
    dBASE3* db = DBSOPEN(c.b().c_str(), kNameIndex, mode);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength];
    char key[64];
    char name[64];
    for (int32_t rec_no : c.data->lookups) {
        const char* want = c.data->recs[static_cast<size_t>(rec_no - 1)].name;
        // The key goes in through a scratch buffer, refilled for each lookup, so the shared test
        // data is never handed over for writing.
        std::strcpy(key, want);
        int16_t rc = DBREADIDX(db, "NAME", key, rec);
        // A reported code of 0 means that the read succeeded but a field could not be fetched or
        // the name differed.
        if (rc != 0 || !read_fields(db, rec, want, name)) {
            DBCLOSE(db);
            return fail("lookup %s: %d", want, rc);
        }
    }
    DBCLOSE(db);
    return true;
}

bool w4(const Ctx& c) { return lookups(c, DB_READ); }
bool w4_denying(const Ctx& c) { return lookups(c, kReadDenyingWrite); }

bool walk(const Ctx& c, int16_t mode) {
    dBASE3* db = DBSOPEN(c.b().c_str(), kNameIndex, mode);
    if (!db) return fail("DBSOPEN: %d", DBERRORNO());
    char rec[kRecordLength];
    // An empty prior sorts before any name, so the first record passes the order check.
    char name[64], prior[64] = "";
    int32_t rows = 0;
    int16_t rc = DBREADFIRST(db, "NAME", rec);
    for (; rc == 0; rc = DBREADNEXT(db, rec), ++rows) {
        // Only a step backwards stops the walk; equal neighbours are allowed. After "B", another
        // "B" passes, but "A" breaks out with rc still 0 and the row uncounted.
        if (!read_fields(db, rec, nullptr, name) || std::strcmp(prior, name) > 0) break;
        std::strcpy(prior, name);
    }
    DBCLOSE(db);
    // Success takes both the end-of-file code and the full count. A break above leaves rc at 0, so
    // it fails here whatever the count.
    if (rc != DB_ERR_EOF || rows != c.n) return fail("walked %d records of %d, ending with %d", rows, c.n, rc);
    return true;
}

bool w5(const Ctx& c) { return walk(c, DB_READ); }
bool w5_denying(const Ctx& c) { return walk(c, kReadDenyingWrite); }

// Builds the index for the table w1 appended without one, so w1 has to run before it.
bool w6(const Ctx& c) {
    char rec[kRecordLength];
    int16_t rc = DBCREATNDX(c.a().c_str(), kNameIndex, rec);
    return rc == 0 ? true : fail("DBCREATNDX: %d", rc);
}

// The build before it sorted: each record read in turn and its key appended
// to the new index through the 99-slot cache.
bool w6_by_record(const Ctx& c) {
    using namespace tabulo;
    DBF* dbf = _dbf_ready(c.a().c_str(), DB_READWRITE);
    if (!dbf) return fail("_dbf_ready: %d", DBERRORNO());
    NDX* ndx = _ndx_creat((c.dir + "NAME.NDX").c_str(), "NAME", "C20");
    if (!ndx) {
        _dbf_finish(dbf);
        return fail("_ndx_creat: %d", DBERRORNO());
    }
    char rec[kRecordLength];
    char key[api::kKeyBuf];
    int16_t rc = 0;
    // Runs until the table itself reports its end rather than to c.n. With 3 records, n = 4 gets
    // DB_ERR_EOF, which is turned into 0 because it is the normal way out; any other code ends the
    // loop as a failure.
    for (int32_t n = 1; rc == 0; ++n) {
        rc = _dbf_get(dbf, n, rec);
        if (rc == DB_ERR_EOF) {
            rc = 0;
            break;
        }
        if (rc == 0) rc = api::record_key(dbf, ndx, rec, key);
        if (rc == 0) rc = _ndx_append(ndx, key, n);
    }
    // Both files are finished even after a failure. The index's closing code counts only when the
    // loop went well, so an earlier error is not overwritten.
    int16_t closed = _ndx_finish(ndx);
    _dbf_finish(dbf);
    if (rc == 0) rc = closed;
    return rc == 0 ? true : fail("record by record: %d", rc);
}

// Averages the counters over ops, for example 300 reads in 100 operations give 3.0. The caller
// reads them while its counting Scope is still open.
HostCalls per_op(double ops) {
    using tabulo::host::Call;
    using tabulo::host::FaultHost;
    HostCalls h;
    h.read = static_cast<double>(FaultHost::calls(Call::read)) / ops;
    h.write = static_cast<double>(FaultHost::calls(Call::write)) / ops;
    h.seek = static_cast<double>(FaultHost::calls(Call::seek)) / ops;
    int64_t other = 0;
    for (Call k : {Call::open, Call::creat, Call::close, Call::eof, Call::dir_exists, Call::lock, Call::unlock})
        other += FaultHost::calls(k);
    h.other = static_cast<double>(other) / ops;
    return h;
}

}  // namespace

const Side kTabulo = {"TABULO", {w1, w2, w3, w4, w5, w6}};
// W1 has a function here but no bit in the mask: it is the ordinary append, present because
// w2_denying reads the table it makes. W4 and W5 likewise read what w3_denying wrote.
const Side kTabuloDenyingWrite = {"TABULO denying write", {w1, w2_denying, w3_denying, w4_denying, w5_denying, nullptr},
                                  1u << W2 | 1u << W3 | 1u << W4 | 1u << W5};
const Side kTabuloTransaction = {"TABULO shared, one transaction", {w1_transaction, nullptr, w3_transaction, nullptr, nullptr, nullptr},
                                 1u << W1 | 1u << W3};
// w1 again only supplies the table, and the mask names W6 alone.
const Side kTabuloByRecord = {"TABULO record by record", {w1, nullptr, nullptr, nullptr, nullptr, w6_by_record},
                              1u << W6};

// Starts from an emptied directory and runs w3 first, since w4 looks up in the table it leaves.
// The counts take in creating, opening and closing the table too, spread over the operations. If
// w4 fails, *w3_calls is already filled and *w4_calls is untouched.
bool tabulo_host_calls(const Ctx& ctx, HostCalls* w3_calls, HostCalls* w4_calls) {
    remove_tree_files(ctx.dir);
    make_dir(ctx.dir);
    {
        // The inner block ends this Scope before the next one starts, keeping the two measurements
        // apart.
        tabulo::host::FaultHost::Scope counting;
        if (!w3(ctx)) return false;
        *w3_calls = per_op(ctx.n);
    }
    tabulo::host::FaultHost::Scope counting;
    if (!w4(ctx)) return false;
    *w4_calls = per_op(static_cast<double>(ctx.lookups));
    return true;
}

}  // namespace bench
