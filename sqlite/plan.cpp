// The planner's side of the module: which open index answers the query's
// constraints (=, <, <=, >, >=, BETWEEN, IN) on its key field, what that
// costs against a scan in record order, and whether the index's order is
// the ORDER BY asked for.
#include "module.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

namespace tabulo::sql {
namespace {

// The constraints one index can take: the number of each in aConstraint, -1 none.
struct Bounds {
    int eq = -1, lower = -1, upper = -1;
    bool lower_strict = false, upper_strict = false;
};

bool binary_collation(sqlite3_index_info* info, int i) {
    const char* coll = sqlite3_vtab_collation(info, i);
    return !coll || strcasecmp(coll, "BINARY") == 0;
}

Bounds bounds_of(const KeyIndex& ix, sqlite3_index_info* info) {
    Bounds b;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn != ix.column) continue;
        if (ix.type == 'C' && !binary_collation(info, i)) continue;  // NOCASE is no byte range
        switch (c.op) {
            case SQLITE_INDEX_CONSTRAINT_EQ: b.eq = i; break;
            case SQLITE_INDEX_CONSTRAINT_GT:
            case SQLITE_INDEX_CONSTRAINT_GE:
                b.lower = i, b.lower_strict = c.op == SQLITE_INDEX_CONSTRAINT_GT;
                break;
            case SQLITE_INDEX_CONSTRAINT_LT:
            case SQLITE_INDEX_CONSTRAINT_LE:
                b.upper = i, b.upper_strict = c.op == SQLITE_INDEX_CONSTRAINT_LT;
                break;
            default: break;  // LIKE, GLOB, <>, IS: answered by SQLite over the rows
        }
    }
    return b;
}

// Whether the index walks its key in SQLite's order of the column: numbers
// and dates always once a constraint on the key keeps the blanks (NULL, but
// filed under 0 in the index) out; texts when they reach SQLite as the
// bytes the index compares.
bool index_order_is_sql_order(const Table& t, const KeyIndex& ix, const Bounds& b) {
    if (ix.type == 'C') return t.to_utf8.identity();
    return b.eq >= 0 || b.lower >= 0 || b.upper >= 0;
}

struct Choice {
    int index = -1;  // into t.indexes; -1 a scan in record order
    Bounds bounds;
    double cost = 0, rows = 0;
    bool ordered = false;
};

Choice price(const Table& t, int k, const Bounds& b, bool order_wanted) {
    const KeyIndex& ix = t.indexes[static_cast<size_t>(k)];
    double n = std::max(1, t.records);
    Choice c{k, b, 0, 0, false};
    // A row through an index costs a step in the index and a record read
    // elsewhere in the file: about twice a row of a scan in record order.
    // An equal key of an index that is not unique: a tenth of the records,
    // ten at most (SQLite's own guess for an index it has no statistics of).
    if (b.eq >= 0) c.rows = ix.unique ? 1 : std::clamp(n / 10, 1.0, 10.0);
    else if (b.lower >= 0 && b.upper >= 0) c.rows = std::max(1.0, n / 16);
    else if (b.lower >= 0 || b.upper >= 0) c.rows = std::max(1.0, n / 4);
    else c.rows = n;
    c.cost = ix.depth + 2 * c.rows;
    c.ordered = order_wanted && index_order_is_sql_order(t, ix, b);
    return c;
}

// A plan's cost with SQLite's sort of its rows added when it leaves one to do.
double with_sort(sqlite3_index_info* info, const Choice& c) {
    bool sorts = info->nOrderBy > 0 && !c.ordered;
    return c.cost + (sorts ? c.rows * std::log2(std::max(2.0, c.rows)) : 0);
}

bool in_list(sqlite3_index_info* info, int i) { return i >= 0 && sqlite3_vtab_in(info, i, -1); }

Choice choose(const Table& t, sqlite3_index_info* info) {
    double n = std::max(1, t.records);
    Choice best{-1, {}, n, n, false};
    for (size_t k = 0; k < t.indexes.size(); ++k) {
        const KeyIndex& ix = t.indexes[k];
        bool order_wanted = info->nOrderBy == 1 && info->aOrderBy[0].iColumn == ix.column && !info->aOrderBy[0].desc;
        Bounds b = bounds_of(ix, info);
        order_wanted = order_wanted && !in_list(info, b.eq);  // the values of IN come in no promised order
        if (b.eq < 0 && b.lower < 0 && b.upper < 0 && !order_wanted) continue;
        Choice c = price(t, static_cast<int>(k), b, order_wanted);
        if (!c.ordered && b.eq < 0 && b.lower < 0 && b.upper < 0) continue;
        if (with_sort(info, c) < with_sort(info, best)) best = c;
    }
    return best;
}

}  // namespace

int best_index(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    auto* t = reinterpret_cast<Table*>(vtab);
    int plan = 0, argv = 0, deleted = -1;
    bool deleted_unusable = false;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != t->deleted_column) continue;
        if (!c.usable) {
            deleted_unusable = true;
            continue;
        }
        switch (c.op) {
            case SQLITE_INDEX_CONSTRAINT_EQ: deleted = i, plan |= kDeletedEq; break;
            case SQLITE_INDEX_CONSTRAINT_LIKE:
            case SQLITE_INDEX_CONSTRAINT_GLOB:
            case SQLITE_INDEX_CONSTRAINT_REGEXP:
            case SQLITE_INDEX_CONSTRAINT_MATCH:
            case SQLITE_INDEX_CONSTRAINT_FUNCTION: break;
            default:
                if (!(plan & kDeletedEq)) deleted = i;
                plan |= kDeletedAny;
        }
    }
    if (plan & kDeletedEq) plan &= ~kDeletedAny;
    // rowid = N is the record N, read by its number.
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != -1 || !c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        info->aConstraintUsage[i].argvIndex = ++argv;
        if (deleted >= 0) info->aConstraintUsage[deleted].argvIndex = ++argv;
        info->idxNum = plan | kRowid;
        info->estimatedCost = deleted_unusable ? 1e12 : 1;
        info->estimatedRows = 1;
        if (!in_list(info, i)) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
        return SQLITE_OK;
    }
    // The reads through an index pass over deleted records: a query that
    // asks for them scans the table.
    Choice ch = (plan & (kDeletedEq | kDeletedAny)) ? Choice{-1, {}, double(std::max(1, t->records)), double(std::max(1, t->records)), false}
                                                   : choose(*t, info);
    if (ch.index >= 0) {
        const Bounds& b = ch.bounds;
        plan |= ch.index + 1;
        if (b.eq >= 0) {
            plan |= kEq;
            info->aConstraintUsage[b.eq].argvIndex = ++argv;
        } else {
            if (b.lower >= 0) {
                plan |= kLower | (b.lower_strict ? kLowerStrict : 0);
                info->aConstraintUsage[b.lower].argvIndex = ++argv;
            }
            if (b.upper >= 0) {
                plan |= kUpper | (b.upper_strict ? kUpperStrict : 0);
                info->aConstraintUsage[b.upper].argvIndex = ++argv;
            }
        }
        info->idxStr = sqlite3_mprintf("%s", t->indexes[static_cast<size_t>(ch.index)].tag.c_str());
        info->needToFreeIdxStr = 1;
        info->orderByConsumed = ch.ordered;
        if (b.eq >= 0 && t->indexes[static_cast<size_t>(ch.index)].unique && !in_list(info, b.eq))
            info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
    }
    if (deleted >= 0) info->aConstraintUsage[deleted].argvIndex = ++argv;
    // Every constraint stays checked by SQLite: a key cut to the index's
    // length, or a bound that cannot be a key, only widens what is read.
    info->idxNum = plan;
    info->estimatedCost = deleted_unusable ? 1e12 : ch.cost;
    info->estimatedRows = static_cast<sqlite3_int64>(ch.rows);
    return SQLITE_OK;
}

}  // namespace tabulo::sql
