// Randomized appends and removals checked against an in-memory model
// (character keys ordered by unsigned bytes, numeric keys by value, equal
// keys newest first), with the invariant
// checker after every batch and walks in both directions after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "common/le.h"
#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

class Model {
public:
    Model(bool unique, bool numeric) : unique_(unique), numeric_(numeric) {}
    const std::vector<Entry>& entries() const { return e_; }
    bool has_key(const std::string& k) const {
        auto it = lower(k);
        return it != e_.end() && same(it->key, k);
    }
    int16_t append(const std::string& k, int32_t rec) {
        if (unique_ && has_key(k)) return DB_ERR_DUPLICATE;
        e_.insert(lower(k), Entry{k, rec});
        return 0;
    }
    // The engine's answer for removing (k, rec), and the model changed alike.
    int16_t remove(const std::string& k, int32_t rec) {
        auto it = lower(k);
        if (it == e_.end()) return DB_ERR_EOF;
        if (!same(it->key, k)) return DB_ERR_NOMATCH;
        if (it->rec != rec && unique_) return DB_ERR_NOMATCH;
        for (; it != e_.end() && same(it->key, k); ++it) {
            if (it->rec == rec) {
                e_.erase(it);
                return 0;
            }
        }
        return it == e_.end() ? DB_ERR_EOF : DB_ERR_NOMATCH;
    }
    // The engine's answer for a search: code and, when it arrives, the record.
    std::pair<int16_t, int32_t> find(const std::string& k) const {
        auto it = lower(k);
        if (it == e_.end()) return {DB_ERR_EOF, 0};
        return {same(it->key, k) ? 0 : DB_ERR_NOMATCH, it->rec};
    }

private:
    bool less(const std::string& a, const std::string& b) const {
        if (numeric_) return load_f64(a.data()) < load_f64(b.data());
        return std::memcmp(a.data(), b.data(), b.size()) < 0;
    }
    bool same(const std::string& a, const std::string& b) const { return !less(a, b) && !less(b, a); }
    std::vector<Entry>::const_iterator lower(const std::string& k) const {
        return std::lower_bound(e_.begin(), e_.end(), k,
                                [this](const Entry& a, const std::string& b) { return less(a.key, b); });
    }
    std::vector<Entry>::iterator lower(const std::string& k) {
        auto c = static_cast<const Model*>(this)->lower(k);
        return e_.begin() + (c - e_.cbegin());
    }
    bool unique_;
    bool numeric_;
    std::vector<Entry> e_;
};

struct Config {
    const char* type;
    int key_space;  // distinct keys drawn from: small means many duplicates
    int ops;
};

// A key of the index's length from a number: bytes on both sides of 0x80
// so that signed comparison would misorder them; numbers on both sides of
// zero, with -0 beside 0 (one key by value, two by bytes).
std::string make_key(const NDX* ndx, int n) {
    std::string k(static_cast<size_t>(ndx->h.key_length), '\0');
    if (ndx->h.is_num_key) {
        store_f64(k.data(), n == 41 ? -0.0 : (n - 40) * 0.25);
        return k;
    }
    static const uint8_t high[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0xC3, 0xFF};
    k[0] = static_cast<char>(high[n % 7]);
    for (size_t i = 1; i < k.size(); ++i) k[i] = static_cast<char>('a' + (n / 7 + i) % 26);
    return k;
}

class NdxModel : public TempDirTest, public ::testing::WithParamInterface<Config> {};

void compare_walks(NDX* ndx, const Model& m) {
    int16_t end = 0;
    EXPECT_EQ(walk_forward(ndx, &end), m.entries());
    EXPECT_EQ(end, DB_ERR_EOF);
    EXPECT_EQ(walk_backward(ndx, &end), m.entries());
    EXPECT_EQ(end, m.entries().empty() ? DB_ERR_EOF : DB_ERR_BOF);
}

TEST_P(NdxModel, RandomAppendsAndRemovalsMatchTheModel) {
    const Config cfg = GetParam();
    const uint32_t seed = 20240611u + static_cast<uint32_t>(cfg.key_space * 131 + cfg.ops);
    std::printf("model test %s: seed %u\n", cfg.type, seed);
    SCOPED_TRACE(std::string(cfg.type) + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string name = path("M.NDX");
    NDX* ndx = _ndx_creat(name.c_str(), "K", cfg.type);
    ASSERT_NE(ndx, nullptr);
    Model model(ndx->h.is_unique != 0, ndx->h.is_num_key != 0);
    int32_t next_rec = 1;
    const int batch = 250;
    for (int op = 0; op < cfg.ops; ++op) {
        // Grow for the first half, then mostly shrink, passing through empty.
        const bool growing = op < cfg.ops / 2;
        const int dice = static_cast<int>(rng() % 100);
        std::string k = make_key(ndx, static_cast<int>(rng() % static_cast<uint32_t>(cfg.key_space)));
        if (dice < (growing ? 65 : 30)) {
            std::string scratch = k;
            int32_t rec = next_rec++;
            ASSERT_EQ(_ndx_append(ndx, scratch.data(), rec), model.append(k, rec)) << "op " << op;
        } else if (dice < 95 && !model.entries().empty()) {
            // Mostly an entry that is there; sometimes a wrong record.
            const Entry& e = model.entries()[rng() % model.entries().size()];
            int32_t rec = rng() % 8 == 0 ? next_rec + 5 : e.rec;
            std::string key = e.key, scratch = e.key;
            ASSERT_EQ(_ndx_remove(ndx, scratch.data(), rec), model.remove(key, rec)) << "op " << op;
        } else {
            int32_t rec = -1;
            auto want = model.find(k);
            ASSERT_EQ(_ndx_find(ndx, k.c_str(), &rec), want.first) << "op " << op;
            if (want.first != DB_ERR_EOF) {
                ASSERT_EQ(rec, want.second) << "op " << op;
            }
        }
        if ((op + 1) % batch == 0) {
            expect_sound(ndx, next_rec);
            ASSERT_FALSE(HasFailure()) << "op " << op;
            compare_walks(ndx, model);
            if ((op + 1) % (4 * batch) == 0) {
                ASSERT_EQ(_ndx_finish(ndx), 0);
                ndx = _ndx_ready(name.c_str(), DB_READWRITE);
                ASSERT_NE(ndx, nullptr);
                compare_walks(ndx, model);
            }
        }
    }
    // Drain what is left, in random order, down to the reset index.
    std::vector<Entry> rest = model.entries();
    std::shuffle(rest.begin(), rest.end(), rng);
    for (const Entry& e : rest) {
        std::string scratch = e.key;
        ASSERT_EQ(_ndx_remove(ndx, scratch.data(), e.rec), model.remove(e.key, e.rec));
    }
    EXPECT_EQ(ndx->h.root_block, 1);
    EXPECT_EQ(ndx->h.next_block, 2);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    ndx = _ndx_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    compare_walks(ndx, model);
    expect_sound(ndx);
    ASSERT_EQ(_ndx_finish(ndx), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NdxModel,
                         ::testing::Values(Config{"C4", 60, 3000}, Config{"C4U", 400, 3000},
                                           Config{"N", 90, 3000}, Config{"C20", 30, 3000},
                                           Config{"C20U", 2000, 3000},
                                           Config{"C100", 25, 2000},
                                           Config{"C100U", 800, 2000}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             return std::string(info.param.type) + "_" +
                                    std::to_string(info.param.key_space);
                         });

}  // namespace
}  // namespace tabulo::test
