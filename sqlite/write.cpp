// The module's writes: INSERT appends through DBWRITE(), UPDATE stores
// through DBMODIFY(), DELETE marks deleted through DBDELETE(), every open
// index kept in step and every value set by DBSETVALUE()'s rules. An SQL
// transaction, and each statement outside one, is one transaction of the
// library (DBBEGIN() ... DBCOMMIT()) on a handle that lets others read and
// write the table: a statement refused half-way is taken back whole, and
// others see the transaction's changes all at once at its commit.
#include "module.h"

#include <cstring>

namespace tabulo::sql {
namespace {

const char* outcome_text(int16_t outcome) {
    switch (outcome) {
#define TABULO_OUTCOME_CASE_(name, value, text) \
    case value: return text;
        TABULO_VALUE_OUTCOMES(TABULO_OUTCOME_CASE_)
#undef TABULO_OUTCOME_CASE_
        default: return DBERRORTEXT(outcome);
    }
}

// What a refusal leaves, as SQLite goes on from it: outside a transaction
// the statement is rolled back whole; inside one SQLite takes back the
// statement alone, which the library cannot do once the statement changed
// rows: the whole transaction is then rolled back (rollback_to()).
std::string consequence(Table* t) {
    int mode = sqlite3_vtab_on_conflict(t->db);
    bool alone = sqlite3_get_autocommit(t->db);  // the statement is its transaction: t->changed are its rows
    std::string rows = std::to_string(t->changed) + (t->changed == 1 ? " row" : " rows");
    if (mode == SQLITE_FAIL)
        return alone && t->changed == 0 ? "nothing was written" : "the rows the statement changed before it stay";
    if (alone)
        return t->changed == 0 ? "nothing was written" : "nothing of the statement is written (its " + rows + " before this one are taken back)";
    if (mode == SQLITE_ROLLBACK) return "the transaction is rolled back";
    return "a statement refused after it changed rows takes the whole transaction back with it (the library takes "
           "no statement back alone); one refused at its first row leaves the transaction as it was";
}

int refuse(Table* t, int code, const std::string& what) { return fail(t, code, t->path + ": " + what + "; " + consequence(t)); }

// The library rolled the transaction back and ended it: the SQL
// transaction, when one is open, can only be rolled back now.
void lost(Table* t, const std::string& why) {
    t->txn = false;
    ++t->generation;
    if (!sqlite3_get_autocommit(t->db)) t->doomed = why;
}

int txn_full(Table* t) {
    std::string limit = t->txn_limit > 0 ? std::to_string(t->txn_limit) : "64";
    std::string why = "the transaction outgrew the " + limit +
                      " MiB the library may hold for it and was rolled back: nothing of it is written; "
                      "raise the limit with the table's argument txnlimit=MIB, as in USING dbase('" + t->path + "', txnlimit=1024)";
    lost(t, why);
    return fail(t, SQLITE_FULL, t->path + ": " + why);
}

int open_writer(Table* t) {
    if (!t->doomed.empty())
        return fail(t, SQLITE_ABORT, t->path + ": " + t->doomed + "; ROLLBACK, then begin again");
    if (t->txn) return SQLITE_OK;
    // The library writes dBASE III tables; another version's fields and
    // header would not survive its writes.
    if (std::strcmp(t->info.version_name, "dBASE III") != 0)
        return refuse(t, SQLITE_READONLY, std::string("is a table of ") + t->info.version_name +
                                              ", which is read only here (the library writes dBASE III tables)");
    if (!t->writer) {
        std::vector<const char*> keys;
        for (const std::string& tag : t->tags) keys.insert(keys.end(), {tag.c_str(), "K", "C1"});
        keys.push_back(nullptr);
        t->writer = DBSOPEN(t->path.c_str(), keys.data(), DB_OPEN_SHARED);
        if (!t->writer) {
            int16_t code = DBERRORNO();
            return refuse(t, code == DB_ERR_DBF ? SQLITE_BUSY : SQLITE_ERROR,
                          std::string("cannot be opened for writing: ") + open_problem());
        }
        if (t->txn_limit > 0)
            if (int16_t rc = DBTXNLIMIT(t->writer, t->txn_limit); rc != 0)
                return refuse(t, SQLITE_ERROR, std::string("txnlimit: ") + DBERRORTEXT(rc));
    }
    int16_t rc = DBBEGIN(t->writer);
    if (rc != 0) return refuse(t, rc == DB_ERR_BUSY ? SQLITE_BUSY : SQLITE_ERROR, std::string("no transaction: ") + DBERRORTEXT(rc));
    t->txn = true;
    ++t->generation;  // cursors from now on read through the writing handle
    return SQLITE_OK;
}

// The field of SQL column i set from an SQL value; SQLITE_OK or a refusal
// naming the field.
int set_field(Table* t, std::vector<char>& rec, int i, sqlite3_value* v) {
    const TABULO_COLUMN& col = t->columns[static_cast<size_t>(t->shown[static_cast<size_t>(i)])];
    std::string text;
    int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) {
        text.clear();
    } else if (col.type == 'L' && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
        text = sqlite3_value_double(v) != 0 ? "T" : "F";
    } else {
        const char* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
        text.assign(s ? s : "", static_cast<size_t>(sqlite3_value_bytes(v)));
        if ((col.type == 'C' || col.type == 'M') && !is_ascii(text)) {
            if (t->unnamed)
                return refuse(t, SQLITE_CONSTRAINT,
                              std::string("field ") + col.name + ": the text is not ASCII and the table names no code page "
                              "(no language byte, no .cpg file): name the code page to write it in with the table's "
                              "argument encoding=, as in USING dbase('" + t->path + "', encoding='CP1252')");
            t->non_ascii_pending = t->non_ascii_pending || t->given_for_unnamed;
        }
        if (col.type == 'C' || col.type == 'M') {
            auto cp = t->from_utf8(text);
            if (!cp) return refuse(t, SQLITE_CONSTRAINT, std::string("field ") + col.name + ": a character the code page " + t->code_page + " has not");
            text = *cp;
        }
    }
    if (text.find('\0') != std::string::npos) return refuse(t, SQLITE_CONSTRAINT, std::string("field ") + col.name + ": a text holding NUL");
    int16_t rc = DBSETVALUE(t->writer, rec.data(), col.name, text.c_str(), t->code_page_number, 0);
    if (rc == 0) return SQLITE_OK;
    return refuse(t, rc > 0 ? SQLITE_CONSTRAINT : SQLITE_ERROR,
                  std::string("field ") + col.name + ": " + outcome_text(rc) + " ('" + text + "')");
}

// The fields an INSERT or UPDATE gives, those an UPDATE leaves alone passed over.
int set_fields(Table* t, std::vector<char>& rec, sqlite3_value** values) {
    for (int i = 0; i < t->deleted_column; ++i) {
        if (sqlite3_value_nochange(values[i])) continue;
        if (int rc = set_field(t, rec, i, values[i]); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Which unique index refused a key: the first whose key of rec another
// record holds.
int duplicate(Table* t, const std::vector<char>& rec, int32_t self) {
    std::vector<char> found(rec.size());
    for (const KeyIndex& ix : t->indexes) {
        if (!ix.unique) continue;
        const char* field = t->columns[static_cast<size_t>(t->shown[static_cast<size_t>(ix.column)])].name;
        char key[TABULO_FIELD_TEXT_MAX] = {};
        if (DBGETDATA(t->writer, rec.data(), field, key) != 0) continue;
        std::string shown = key;
        while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        int16_t rc = DBREADIDX(t->writer, ix.tag.c_str(), key, found.data());
        if ((rc == 0 || rc == DB_ERR_DELETED) && t->writer->rec_no != self) {
            auto utf8 = t->to_utf8(shown);
            return refuse(t, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: index " + ix.tag + " holds the key '" + utf8.value_or(shown) + "'");
        }
    }
    return refuse(t, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: a unique index already holds the key");
}

int library_failure(Table* t, const char* call, int16_t rc) {
    if (rc == DB_ERR_TXNFULL) return txn_full(t);
    return refuse(t, rc == DB_ERR_DUPLICATE ? SQLITE_CONSTRAINT_UNIQUE : SQLITE_IOERR, std::string(call) + ": " + DBERRORTEXT(rc));
}

bool wants_deleted(sqlite3_value* v) { return sqlite3_value_type(v) != SQLITE_NULL && sqlite3_value_double(v) != 0; }

int insert(Table* t, sqlite3_value** values, sqlite3_int64* rowid) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(t->writer)), ' ');
    if (int rc = set_fields(t, rec, values); rc != SQLITE_OK) return rc;
    int16_t rc = DBWRITE(t->writer, rec.data());
    if (rc == DB_ERR_DUPLICATE) return duplicate(t, rec, 0);
    if (rc == DB_ERR_TXNFULL) return txn_full(t);
    if (rc != 0) return library_failure(t, "the append failed", rc);
    *rowid = DBRECCOUNT(t->writer);
    if (wants_deleted(values[t->deleted_column])) {
        rc = DBREADREC(t->writer, static_cast<int32_t>(*rowid), rec.data());
        if (rc == 0) rc = DBDELETE(t->writer, rec.data());
        if (rc != 0) return library_failure(t, "the new record cannot be marked deleted", rc);
    }
    return SQLITE_OK;
}

int modify(Table* t, int32_t n, sqlite3_value** values) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(t->writer)), ' ');
    int16_t rc = DBREADREC(t->writer, n, rec.data());
    if (rc != 0 && rc != DB_ERR_DELETED) return library_failure(t, "the record cannot be read", rc);
    bool was_deleted = rc == DB_ERR_DELETED, deleted = wants_deleted(values[t->deleted_column]);
    if (was_deleted) {
        if (deleted) return refuse(t, SQLITE_CONSTRAINT, "record " + std::to_string(n) + " is deleted: recall it (deleted = 0) to change it");
        rec[0] = ' ';  // recalled: its index entries are still there
        if ((rc = DBREWRITE(t->writer, rec.data())) != 0) return library_failure(t, "the recall failed", rc);
        if ((rc = DBREADREC(t->writer, n, rec.data())) != 0) return library_failure(t, "the record cannot be read", rc);
    }
    if (int r = set_fields(t, rec, values); r != SQLITE_OK) return r;
    rc = DBMODIFY(t->writer, rec.data());
    if (rc == DB_ERR_DUPLICATE) return duplicate(t, rec, n);
    if (rc == DB_ERR_TXNFULL) return txn_full(t);
    if (rc != 0) return library_failure(t, "the record cannot be stored", rc);
    if (deleted) {
        if ((rc = DBREADREC(t->writer, n, rec.data())) == 0) rc = DBDELETE(t->writer, rec.data());
        if (rc != 0) return library_failure(t, "the record cannot be marked deleted", rc);
    }
    return SQLITE_OK;
}

int remove(Table* t, int32_t n) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(t->writer)), ' ');
    int16_t rc = DBREADREC(t->writer, n, rec.data());
    if (rc == DB_ERR_DELETED) return SQLITE_OK;  // marked already
    if (rc == 0) rc = DBDELETE(t->writer, rec.data());
    return rc == 0 ? SQLITE_OK : library_failure(t, "the record cannot be marked deleted", rc);
}

}  // namespace

int update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (int rc = open_writer(t); rc != SQLITE_OK) return rc;
    int rc;
    if (argc == 1) {
        rc = remove(t, static_cast<int32_t>(sqlite3_value_int64(argv[0])));
    } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
            return refuse(t, SQLITE_CONSTRAINT, "the rowid is the record number: an appended record gets the next one");
        rc = insert(t, argv + 2, rowid);
    } else {
        if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]))
            return refuse(t, SQLITE_CONSTRAINT, "the rowid is the record number and does not change");
        rc = modify(t, static_cast<int32_t>(sqlite3_value_int64(argv[0])), argv + 2);
    }
    if (rc == SQLITE_OK) ++t->changed, ++t->generation;
    return rc;
}

namespace {

// The transaction's end either way: the handle closed, so that its
// indexes carry no mark of a writer left open, and the cursors to come
// read the files again.
void end(Table* t) {
    if (t->writer) DBCLOSE(t->writer);  // rolls back a transaction still open
    t->writer = nullptr;
    t->begun = t->txn = false;
    t->doomed.clear();
    t->changed = 0;
    t->savepoints.clear();
    t->non_ascii_pending = false;
    ++t->generation;
}

}  // namespace

int begin(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    t->begun = true;
    t->changed = 0;
    t->savepoints.clear();
    t->doomed.clear();
    return SQLITE_OK;
}

// The first phase of COMMIT, where a failure still fails it: the library's
// commit. A failed commit is rolled back by the library, and SQLite then
// rolls back the SQL transaction.
int sync(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (!t->doomed.empty()) return fail(t, SQLITE_ABORT, t->path + ": " + t->doomed + "; nothing of the transaction is written");
    if (!t->txn) return SQLITE_OK;
    int16_t rc = DBCOMMIT(t->writer);
    t->txn = false;
    if (rc == 0) t->non_ascii_written = t->non_ascii_written || t->non_ascii_pending;
    // The close that ends the transaction writes the headers that say the
    // indexes are closed, and tells of no failure: they are written here.
    if (rc == 0 && (rc = NDXFLUSH(t->writer)) != 0)
        return fail(t, SQLITE_IOERR,
                    t->path + ": the transaction is written, but its indexes could not be marked closed (" + DBERRORTEXT(rc) +
                        "): they are refused until tabulo reindex; run tabulo check");
    if (rc == 0) return SQLITE_OK;
    // The undo of a failed commit may itself fail (a disk still full): then
    // part of the transaction may be written, an index refused until rebuilt.
    if (rc == DB_ERR_UNDO)
        return fail(t, SQLITE_IOERR,
                    t->path + ": the commit failed and so did its undo: part of the transaction may be written and the "
                              "indexes may disagree with the table; run tabulo check (tabulo reindex mends an index it refuses)");
    return fail(t, SQLITE_IOERR,
                t->path + ": the commit failed and was rolled back, nothing of the transaction is written: " + DBERRORTEXT(rc));
}

int commit(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    int rc = sync(vtab);
    end(t);
    return rc;
}

int rollback(sqlite3_vtab* vtab) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (t->txn) DBROLLBACK(t->writer);
    end(t);
    return SQLITE_OK;
}

// A savepoint (SQLite opens one for each statement inside a transaction):
// how many rows were changed when it was taken.
int savepoint(sqlite3_vtab* vtab, int n) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (n < 0) return SQLITE_OK;
    t->savepoints.resize(static_cast<size_t>(n) + 1, t->changed);
    t->savepoints[static_cast<size_t>(n)] = t->changed;
    return SQLITE_OK;
}

int release(sqlite3_vtab* vtab, int n) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (n >= 0 && static_cast<size_t>(n) < t->savepoints.size()) t->savepoints.resize(static_cast<size_t>(n));
    return SQLITE_OK;
}

// Back to a savepoint: nothing to do when no row changed since; else the
// library, which has no savepoints, rolls the whole transaction back, and
// the SQL transaction is left to be rolled back. A savepoint below 0 is the
// transaction's start (ROLLBACK TO the SAVEPOINT that began it).
int rollback_to(sqlite3_vtab* vtab, int n) {
    auto* t = reinterpret_cast<Table*>(vtab);
    if (n >= 0 && static_cast<size_t>(n) >= t->savepoints.size()) return SQLITE_OK;
    int64_t then = n < 0 ? 0 : t->savepoints[static_cast<size_t>(n)];
    if (t->changed <= then) return SQLITE_OK;
    if (t->txn) DBROLLBACK(t->writer);
    lost(t, "the transaction was rolled back: changes taken back to a savepoint (a statement refused after it changed "
            "rows among them) take the whole transaction with them, as the library takes back no part of one alone");
    return SQLITE_OK;
}

}  // namespace tabulo::sql
