// What a checking program sees of an index file as stored (DBNDXINSPECT):
// its header, also when a writer left it open, and the invariant checker's
// verdict on its tree with each problem in words.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "index/ndx.h"

using namespace tabulo;

namespace {

// Each use ties one enumerator of the checker to its public constant while compiling, so that
// describe() may store a fault by a plain cast; renumbering one side alone stops the build.
#define TABULO_SAME_FAULT_(name, value) \
    static_assert(static_cast<int16_t>(NdxFault::name) == (value), "the checker's faults as the header numbers them");
TABULO_SAME_FAULT_(header, DB_NDX_HEADER)
TABULO_SAME_FAULT_(range, DB_NDX_RANGE)
TABULO_SAME_FAULT_(revisit, DB_NDX_REVISIT)
TABULO_SAME_FAULT_(unreadable, DB_NDX_UNREADABLE)
TABULO_SAME_FAULT_(count, DB_NDX_COUNT)
TABULO_SAME_FAULT_(kind, DB_NDX_KIND)
TABULO_SAME_FAULT_(order, DB_NDX_ORDER)
TABULO_SAME_FAULT_(duplicate, DB_NDX_DUPLICATE)
TABULO_SAME_FAULT_(branch_key, DB_NDX_BRANCH_KEY)
TABULO_SAME_FAULT_(record, DB_NDX_RECORD)
TABULO_SAME_FAULT_(depth, DB_NDX_DEPTH)
#undef TABULO_SAME_FAULT_
static_assert(sizeof(DB_NDX_PROBLEM) == 140 && offsetof(DB_NDX_PROBLEM, text) == 12 && sizeof(DB_NDX_REPORT) == 9108 &&
                  offsetof(DB_NDX_REPORT, list) == 148,
              "the report's layout is part of the interface (front ends over the C API mirror it)");
// walk() copies the listed problems without a bound of its own and relies on this equality. The
// sizes asserted above give 64 entries: 148 + 64 * 140 = 9108.
static_assert(NdxCheck::kListed == sizeof(DB_NDX_REPORT::list) / sizeof(DB_NDX_PROBLEM), "every listed problem fits");

// What the detail of a fault is, for the faults whose detail helps.
struct DetailLabel {
    NdxFault fault;
    const char* label;
};
// A fault without a row here gets its text with no detail in brackets. The unreadable fault has
// none because its detail is an error code, which describe() puts into words itself.
constexpr DetailLabel kDetails[] = {{NdxFault::range, "child block "}, {NdxFault::revisit, "child block "},
                                    {NdxFault::branch_key, "child block "}, {NdxFault::count, "count "},
                                    {NdxFault::record, "record "},      {NdxFault::duplicate, "record "},
                                    {NdxFault::depth, "levels "}};

// "block 7, entry 3: record number out of range (record 999)".
void describe(const NdxProblem& p, DB_NDX_PROBLEM* out) {
    out->block = p.block;
    out->entry = p.entry;
    out->fault = static_cast<int16_t>(p.fault);
    out->detail = p.detail;
    char where[48];
    // Block 0 stands for the header and is tested first, so its entry number is not looked at. In
    // other blocks a negative entry means that the problem has no single entry to name.
    if (p.block == 0)
        std::snprintf(where, sizeof where, "header");
    else if (p.entry >= 0)
        std::snprintf(where, sizeof where, "block %ld, entry %d", static_cast<long>(p.block), p.entry);
    else
        std::snprintf(where, sizeof where, "block %ld", static_cast<long>(p.block));
    const char* what = ndx_fault_text(p.fault);
    if (p.fault == NdxFault::unreadable) {
        std::snprintf(out->text, sizeof out->text, "%s: %s: %s", where, what, error_text(static_cast<int16_t>(p.detail)));
        return;
    }
    for (const DetailLabel& d : kDetails)
        if (d.fault == p.fault) {
            // A count fault in block 7 with entry -1 and detail 30 reads "block 7: ", the fault's
            // text, then " (count 30)". Text longer than the field is cut and still ends in a
            // zero.
            std::snprintf(out->text, sizeof out->text, "%s: %s (%s%ld)", where, what, d.label, static_cast<long>(p.detail));
            return;
        }
    std::snprintf(out->text, sizeof out->text, "%s: %s", where, what);
}

// The walk of an open index into the report.
int16_t walk(NDX* ndx, int32_t max_record, DB_NDX_REPORT* out) {
    NdxCheck found{};
    // When the check itself fails, walked stays 0 from the caller's clearing, which tells the zero
    // counts apart from those of a sound tree.
    if (int16_t rc = ndx_check(ndx, max_record, &found)) return rc;
    out->walked = 1;
    out->depth = found.depth;
    out->byte_ordered = found.byte_ordered ? 1 : 0;
    out->blocks = found.blocks;
    out->entries = found.entries;
    out->problems = found.problems;
    out->listed = found.listed;
    for (int i = 0; i < found.listed; ++i) describe(found.list[i], &out->list[i]);
    // 0 says that the walk was made, also when it found problems: the verdict is in out->problems.
    return 0;
}

}  // namespace

extern "C" TABULO_API int16_t DBNDXINSPECT(const char* index, int16_t what, int32_t max_record, DB_NDX_REPORT* out) {
    // Cleared before the arguments are checked, so that a refused call leaves no old results in
    // the report either.
    if (out) std::memset(out, 0, sizeof *out);
    if (!index || !out) return TB_FAIL(DB_ERR_NODESC, "NINSPECT");
    if (what < DB_INSPECT_HEADER || what > DB_INSPECT_WALK || max_record < 0) return TB_FAIL(DB_ERR_VALUE, "NINSPECT");
    bool left_open = false;
    // The header is read before the index is opened: when the open below refuses an index left
    // marked, the report already holds its header and left_open.
    if (int16_t rc = ndx_peek_header(index, &out->header, &left_open)) {
        std::memset(&out->header, 0, sizeof out->header);  // a header cut short is no header
        return rc;
    }
    out->left_open = left_open ? 1 : 0;
    if (what == DB_INSPECT_HEADER) return 0;
    NDX* ndx = _ndx_ready(index, DB_READ);
    if (!ndx) return last_error();
    // A level between header and walk asks only whether the index opens, which it has by now.
    int16_t rc = what == DB_INSPECT_WALK ? walk(ndx, max_record, out) : 0;
    _ndx_finish(ndx);
    return rc;
}
