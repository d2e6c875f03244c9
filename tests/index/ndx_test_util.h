// Helpers shared by the index tests: keys of the index's length, walks in
// both directions, a host that logs which blocks are transferred, and a
// checker assertion that prints every problem found.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/buffers.h"
#include "host/fault_host.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"

namespace tabulo::test {

// The text padded with blanks (or cut) to the index's key length.
inline std::string pad_key(const NDX* ndx, const std::string& text) {
    std::string k = text;
    k.resize(static_cast<size_t>(ndx->h.key_length), ' ');
    return k;
}

struct Entry {
    std::string key;
    int32_t rec;
    bool operator==(const Entry& o) const { return key == o.key && rec == o.rec; }
};

inline std::string current_key(const NDX* ndx) {
    return std::string(reinterpret_cast<const char*>(__ndx_key),
                       static_cast<size_t>(ndx->h.key_length));
}

// Every entry from the first with _ndx_next; the final code in *end.
inline std::vector<Entry> walk_forward(NDX* ndx, int16_t* end = nullptr) {
    std::vector<Entry> out;
    int32_t rec = 0;
    int16_t r = _ndx_find_first(ndx, &rec);
    while (r == 0) {
        out.push_back({current_key(ndx), rec});
        r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &rec);
    }
    if (end) *end = r;
    return out;
}

// Every entry from the last with _ndx_prior, in index order.
inline std::vector<Entry> walk_backward(NDX* ndx, int16_t* end = nullptr) {
    std::vector<Entry> out;
    int32_t rec = 0;
    int16_t r = _ndx_find_last(ndx, &rec);
    while (r == 0) {
        out.insert(out.begin(), {current_key(ndx), rec});
        r = _ndx_prior(ndx, ndx->p[ndx->p_index].block, &rec);
    }
    if (end) *end = r;
    return out;
}

inline int16_t append(NDX* ndx, const std::string& key, int32_t rec) {
    std::string k = key;  // the engine may overwrite its key
    return _ndx_append(ndx, k.data(), rec);
}

inline int16_t remove(NDX* ndx, const std::string& key, int32_t rec) {
    std::string k = key;
    return _ndx_remove(ndx, k.data(), rec);
}

inline std::string describe(const NdxCheck& c) {
    std::string s;
    for (int i = 0; i < c.listed; ++i) {
        const NdxProblem& p = c.list[i];
        s += "block " + std::to_string(p.block) + " entry " + std::to_string(p.entry) + ": " +
             ndx_fault_text(p.fault) + " (" + std::to_string(p.detail) + ")\n";
    }
    return s;
}

// The checker finds nothing; on failure the problems are printed.
inline void expect_sound(NDX* ndx, int32_t max_record = 0) {
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, max_record, &c), 0);
    EXPECT_EQ(c.problems, 0) << describe(c);
}

// A host below the fault host that logs the block of every read and write
// (from the last seek of the handle), so tests can tell which blocks moved.
struct BlockLog {
    static inline std::vector<int64_t> reads, writes;
    static inline int64_t pos = 0;
    static void clear() {
        reads.clear();
        writes.clear();
    }
    static const host::Ops& table() {
        static host::Ops ops = [] {
            host::Ops o = host::posix();
            o.seek = [](int16_t h, int64_t off) {
                int64_t r = host::posix().seek(h, off);
                if (r >= 0) pos = r;
                return r;
            };
            o.read = [](int16_t h, void* b, int32_t n) {
                reads.push_back(pos / 512);
                int32_t r = host::posix().read(h, b, n);
                if (r > 0) pos += r;
                return r;
            };
            o.write = [](int16_t h, const void* b, int32_t n) {
                writes.push_back(pos / 512);
                int32_t r = host::posix().write(h, b, n);
                if (r > 0) pos += r;
                return r;
            };
            return o;
        }();
        return ops;
    }
};

}  // namespace tabulo::test
