// Scans of a table: record order by record number, key order through the
// steps of the index's entries (DBNDXSTEP), which meet records marked
// deleted too. Every scan ends either at its true end or
// with a Failure naming the file at fault: a record past the end of a table
// cut short is the table's, an entry naming no record or a block that cannot
// be read is the index's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

// The walk's own end: the steps record it under their names, while a block
// that cannot be read is recorded by the block reads (NREAD, NSEEK) with the
// same codes.
bool at_index_end(int16_t rc) {
    if (rc != DB_ERR_EOF && rc != DB_ERR_BOF && rc != DB_ERR_VALUE) return false;
    static const char* const kSteps[] = {"NNEXT", "NPRIOR", "NFIND", "NLAST"};
    for (const char* s : kSteps)
        if (std::strncmp(__err_func, s, sizeof __err_func) == 0) return true;
    return false;
}

// Reads record r into rec: 0 live, -4 deleted; throws for a record the file
// does not hold whole or cannot give.
int16_t read_record(const Table& t, int32_t r, char* rec) {
    int16_t rc = DBREADREC(t.db(), r, rec);
    if (rc == 0 || rc == DB_ERR_DELETED) return rc;
    std::string where = "record " + std::to_string(r) + ": ";
    if (rc == DB_ERR_EOF)
        throw Failure(table_file(t.path()), where + "it lies past the end of the file, which holds " +
                                                std::to_string(t.whole_records()) +
                                                " whole records (the table is cut short)");
    throw Failure(table_file(t.path()), where + code_message(rc) + " (run tabulo check " + table_file(t.path()) + ")");
}

void scan_records(Table& t, const ScanOrder& o, const Visit& visit) {
    std::vector<char> rec = t.blank_record();
    int64_t n = t.count();
    for (int64_t i = 1; i <= n; ++i) {
        int32_t r = static_cast<int32_t>(o.reverse ? n + 1 - i : i);
        int16_t rc = read_record(t, r, rec.data());
        if (rc == DB_ERR_DELETED && !o.deleted) continue;
        if (!visit(r, rec.data(), rc == DB_ERR_DELETED)) return;
    }
}

void scan_index(Table& t, const ScanOrder& o, const Visit& visit) {
    std::vector<char> rec = t.blank_record();
    t.index(o.tag);  // the tag is open, or the usage is at fault
    std::string file = index_path(t.path(), o.tag);
    int32_t r = 0, steps = 0;
    DB_NDX_ENTRY at{};
    auto step = [&](int16_t how, const char* key) {
        int16_t rc = DBNDXSTEP(t.db(), o.tag.c_str(), how, key, &at);
        r = at.rec_no;
        return rc;
    };
    // A damaged tree can lead a walk to a record a second time. The marks
    // cover the records the file holds, not the header's count, and grow
    // only by records read.
    int64_t held = std::min<int64_t>(t.count(), t.whole_records());
    std::vector<bool> given(static_cast<size_t>(held > 0 ? held : 0) + 1, false);
    int16_t rc;
    if (o.from) {
        std::string key = search_key(t, o.tag, *o.from);
        rc = step(DB_STEP_FIND, key.c_str());
        if (rc == DB_ERR_NOMATCH) rc = 0;
    } else {
        rc = step(o.reverse ? DB_STEP_LAST : DB_STEP_FIRST, nullptr);
    }
    for (; rc == 0; ++steps) {
        if (r < 1 || r > t.count())
            throw Failure(file, "entry " + std::to_string(steps + 1) + " of the walk names record " +
                                    std::to_string(r) + ", but the table counts " + std::to_string(t.count()) +
                                    " (run tabulo check)");
        size_t at = static_cast<size_t>(r);
        if (at < given.size() && given[at])
            throw Failure(file, "entry " + std::to_string(steps + 1) + " of the walk names record " + std::to_string(r) +
                                    " a second time: the index is damaged (run tabulo check)");
        int16_t got = read_record(t, r, rec.data());
        if (at >= given.size()) given.resize(at + 1, false);
        given[at] = true;
        if ((got == 0 || o.deleted) && !visit(r, rec.data(), got == DB_ERR_DELETED)) return;
        rc = step(o.reverse ? DB_STEP_PRIOR : DB_STEP_NEXT, nullptr);
    }
    if (!at_index_end(rc))
        throw Failure(file, "the walk through the index stopped after " + std::to_string(steps) + " entries: " +
                                index_read_problem(rc) + " (run tabulo check)");
}

}  // namespace

std::string index_read_problem(int16_t rc) {
    if (rc == DB_ERR_EOF) return "a block lies past the end of the file (the file is cut short)";
    if (rc == DB_ERR_IO) return "a block cannot be read or holds no valid node";
    if (rc == DB_ERR_ORDER)
        return "a key below the one before it: the index is damaged, or ordered by an older version (run tabulo "
               "reindex)";
    return code_words(rc);
}

void scan(Table& t, const ScanOrder& o, const Visit& visit) {
    if (o.skip > 0) {
        int64_t passed = 0;
        ScanOrder rest = o;
        rest.skip = 0;
        return scan(t, rest, [&](int32_t r, const char* rec, bool deleted) {
            return passed++ < o.skip || visit(r, rec, deleted);
        });
    }
    if (o.chosen) {
        ScanOrder rest = o;
        rest.chosen = nullptr;
        const std::vector<bool>& chosen = *o.chosen;
        return scan(t, rest, [&](int32_t r, const char* rec, bool deleted) {
            bool in = r > 0 && static_cast<size_t>(r) < chosen.size() && chosen[static_cast<size_t>(r)];
            return !in || visit(r, rec, deleted);
        });
    }
    if (!o.sort.empty()) return scan_sorted(t, o, visit);
    if (o.tag.empty()) {
        if (o.from) throw UsageError("--from needs an index to look the key up in (--order)");
        scan_records(t, o, visit);
    } else {
        scan_index(t, o, visit);
    }
}

}  // namespace tabulo::cli
