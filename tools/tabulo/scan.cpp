// Scans of a table: record order through the table engine (the flat API
// reads only through an index), key order through the flat reads, and key
// order with deleted records through the index engine's steps.
#include <cstring>

#include "index/ndx.h"
#include "report.h"
#include "table.h"
#include "table/dbf.h"

namespace tabulo::cli {
namespace {

bool is_end(int16_t rc) { return rc == DB_ERR_EOF || rc == DB_ERR_BOF || rc == DB_ERR_VALUE; }

Failure read_failure(const Table& t, int32_t rec_no, int16_t rc) {
    return Failure(table_file(t.path()), "record " + std::to_string(rec_no) + ": " + code_message(rc));
}

void scan_records(Table& t, const ScanOrder& o, const Visit& visit) {
    std::vector<char> rec = t.blank_record();
    int32_t n = t.count();
    for (int32_t i = 1; i <= n; ++i) {
        int32_t r = o.reverse ? n + 1 - i : i;
        int16_t rc = _dbf_get(t.dbf(), r, rec.data());
        if (rc != 0 && rc != DB_ERR_DELETED) throw read_failure(t, r, rc);
        if (rc == DB_ERR_DELETED && !o.deleted) continue;
        if (!visit(r, rec.data(), rc == DB_ERR_DELETED)) return;
    }
}

// The flat reads: they pass over deleted records, except that the last
// record (DBREADLAST) and a looked-up one (DBREADIDX) come back as -4.
void scan_flat(Table& t, const ScanOrder& o, const Visit& visit) {
    std::vector<char> rec = t.blank_record();
    dBASE3* db = t.db();
    const char* tag = o.tag.c_str();
    int16_t rc;
    if (o.from) {
        std::vector<char> key(o.from->begin(), o.from->end());
        key.push_back('\0');
        rc = DBREADIDX(db, tag, key.data(), rec.data());
    } else {
        rc = o.reverse ? DBREADLAST(db, tag, rec.data()) : DBREADFIRST(db, tag, rec.data());
    }
    for (;;) {
        if (rc == 0 || rc == DB_ERR_NOMATCH) {
            if (!visit(db->rec_no, rec.data(), false)) return;
        } else if (is_end(rc)) {
            return;
        } else if (rc != DB_ERR_DELETED) {
            throw read_failure(t, db->rec_no, rc);
        }
        rc = o.reverse ? DBREADPRIOR(db, rec.data()) : DBREADNEXT(db, rec.data());
    }
}

// The index engine's own steps, which reach every entry.
void scan_entries(Table& t, const ScanOrder& o, const Visit& visit) {
    std::vector<char> rec = t.blank_record();
    NDX* ndx = t.index(o.tag);
    int32_t r = 0;
    int16_t rc;
    if (o.from) {
        std::string key = search_key(ndx, *o.from);
        rc = _ndx_find(ndx, key.c_str(), &r);
        if (rc == DB_ERR_NOMATCH) rc = 0;
    } else {
        rc = o.reverse ? _ndx_find_last(ndx, &r) : _ndx_find_first(ndx, &r);
    }
    while (rc == 0) {
        int16_t got = _dbf_get(t.dbf(), r, rec.data());
        if (got != 0 && got != DB_ERR_DELETED) throw read_failure(t, r, got);
        if (!visit(r, rec.data(), got == DB_ERR_DELETED)) return;
        int32_t block = ndx->p[ndx->p_index].block;
        rc = o.reverse ? _ndx_prior(ndx, block, &r) : _ndx_next(ndx, block, &r);
    }
    if (!is_end(rc)) throw Failure(index_path(t.path(), o.tag), code_message(rc));
}

}  // namespace

void scan(Table& t, const ScanOrder& o, const Visit& visit) {
    if (o.tag.empty()) {
        if (o.from) throw UsageError("--from needs an index to look the key up in (--order)");
        scan_records(t, o, visit);
    } else {
        t.index(o.tag);  // a usage error when the tag is not open
        if (o.deleted)
            scan_entries(t, o, visit);
        else
            scan_flat(t, o, visit);
    }
}

}  // namespace tabulo::cli
