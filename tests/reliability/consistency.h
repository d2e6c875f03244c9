// Checks used after crashes, faults and concurrent use: the entries an index
// holds, the entries the table's records call for, and the invariant check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/keys.h"
#include "common/buffers.h"
#include "index/ndx.h"
#include "table/dbf.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {

using Entry = std::pair<std::string, int32_t>;  // key bytes, record number

// Every (key, record) of an index, first to last; steps are bounded so that
// a damaged index cannot loop.
inline std::vector<Entry> index_entries(NDX* ndx, int16_t* code = nullptr) {
    std::vector<Entry> out;
    int32_t rec = 0;
    int16_t r = _ndx_find_first(ndx, &rec);
    for (int steps = 0; r == 0 && steps < 1000000; ++steps) {
        out.emplace_back(std::string(reinterpret_cast<const char*>(__ndx_key), static_cast<size_t>(ndx->h.key_length)), rec);
        r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &rec);
    }
    if (code) *code = r;
    return out;
}

// Entries ordered by key bytes, then record number: the order of equal keys
// in an index depends on its history, so sets of entries are compared so.
inline std::vector<Entry> by_key_and_record(std::vector<Entry> v) {
    std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) {
        int c = std::memcmp(a.first.data(), b.first.data(), std::min(a.first.size(), b.first.size()));
        return c != 0 ? c < 0 : a.second < b.second;
    });
    return v;
}

// The entries the records 1..count (except those in skip) call for.
inline std::vector<Entry> expected_entries(DBF* dbf, NDX* ndx, const std::vector<int32_t>& skip = {}) {
    std::vector<Entry> out;
    std::vector<char> rec(static_cast<size_t>(dbf->h.record_length));
    for (int32_t n = 1; n <= dbf->h.number_of_record; ++n) {
        if (std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
        int16_t r = _dbf_get(dbf, n, rec.data());
        if (r != 0 && r != DB_ERR_DELETED) break;
        char key[256];
        if (db_make_key(dbf, ndx->h.expression, rec.data(), key, sizeof key, ndx->h.key_length) != 0) continue;
        out.emplace_back(std::string(key, static_cast<size_t>(ndx->h.key_length)), n);
    }
    return by_key_and_record(out);
}

// Every entry's key leads a search to an equal key: reachable by lookup, not
// only by a walk of the leaves.
inline ::testing::AssertionResult every_key_found(NDX* ndx, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        std::string key = e.first;
        int32_t rec = 0;
        if (int16_t r = _ndx_find(ndx, key.data(), &rec); r != 0)
            return ::testing::AssertionFailure() << "the key of record " << e.second << " is not found: " << r;
    }
    return ::testing::AssertionSuccess();
}

// No problem found by the invariant checker.
inline ::testing::AssertionResult index_sound(NDX* ndx, int32_t max_record) {
    NdxCheck check{};
    int16_t r = ndx_check(ndx, max_record, &check);
    if (r != 0) return ::testing::AssertionFailure() << "checker failed: " << r;
    if (check.problems == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << check.problems << " problems:";
    for (int i = 0; i < check.listed; ++i)
        failure << " [" << ndx_fault_text(check.list[i].fault) << " block " << check.list[i].block << " entry "
                << check.list[i].entry << "]";
    return failure;
}

}  // namespace tabulo::test
