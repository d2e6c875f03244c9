// Search and navigation: what a step yields after each kind of arrival, on a
// one-block index and on trees of several levels, and the small cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "common/le.h"
#include "common/text.h"
#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

class NdxSearch : public TempDirTest {
protected:
    NDX* make(const char* type) {
        NDX* ndx = _ndx_creat(path("S.NDX").c_str(), "K", type);
        EXPECT_NE(ndx, nullptr);
        return ndx;
    }
    void TearDown() override {
        if (ndx_) {
            EXPECT_EQ(_ndx_finish(ndx_), 0);
        }
    }
    NDX* ndx_ = nullptr;
};

// Keys "K" + even numbers, so that odd numbers fall between them.
std::string even_key(const NDX* ndx, int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%04d", n);
    return pad_key(ndx, buf);
}

struct Step {
    int16_t code;
    int32_t rec;
};

Step next(NDX* ndx) {
    int32_t rec = -1;
    int16_t r = _ndx_next(ndx, ndx->p[ndx->p_index].block, &rec);
    return {r, r == 0 ? rec : -1};
}
Step prior(NDX* ndx) {
    int32_t rec = -1;
    int16_t r = _ndx_prior(ndx, ndx->p[ndx->p_index].block, &rec);
    return {r, r == 0 ? rec : -1};
}

void expect_step(Step got, int16_t code, int32_t rec) {
    EXPECT_EQ(got.code, code);
    if (code == 0) {
        EXPECT_EQ(got.rec, rec);
    }
}

// Entries k = 0..n-1 have key even_key(2k) and record k + 1. Checks every row
// of the arrival table at every position.
void check_arrivals(NDX* ndx, int n, bool branch_root) {
    int32_t rec = 0;
    for (int j = 0; j < n; ++j) {
        SCOPED_TRACE("position " + std::to_string(j));
        std::string k = even_key(ndx, 2 * j);
        ASSERT_EQ(_ndx_find(ndx, k.c_str(), &rec), 0);
        EXPECT_EQ(rec, j + 1);
        EXPECT_EQ(current_key(ndx), k);
        expect_step(next(ndx), j + 1 < n ? 0 : DB_ERR_EOF, j + 2);
        ASSERT_EQ(_ndx_find(ndx, k.c_str(), &rec), 0);
        expect_step(prior(ndx), j > 0 ? 0 : DB_ERR_BOF, j);
        // A key just below entry j arrives at it with -22.
        std::string between = even_key(ndx, 2 * j - 1);
        ASSERT_EQ(_ndx_find(ndx, between.c_str(), &rec), DB_ERR_NOMATCH);
        EXPECT_EQ(rec, j + 1);
        expect_step(next(ndx), j + 1 < n ? 0 : DB_ERR_EOF, j + 2);
        ASSERT_EQ(_ndx_find(ndx, between.c_str(), &rec), DB_ERR_NOMATCH);
        expect_step(prior(ndx), j > 0 ? 0 : DB_ERR_BOF, j);
    }
    // Above every key: -2, rec_no untouched; next -2, prior the last.
    std::string above = even_key(ndx, 2 * n);
    rec = 777;
    ASSERT_EQ(_ndx_find(ndx, above.c_str(), &rec), DB_ERR_EOF);
    EXPECT_EQ(rec, 777);
    expect_step(next(ndx), DB_ERR_EOF, 0);
    ASSERT_EQ(_ndx_find(ndx, above.c_str(), &rec), DB_ERR_EOF);
    expect_step(prior(ndx), n > 0 ? 0 : DB_ERR_BOF, n);
    // First: next the second, prior -3.
    if (n > 0) {
        ASSERT_EQ(_ndx_find_first(ndx, &rec), 0);
        EXPECT_EQ(rec, 1);
        expect_step(next(ndx), n > 1 ? 0 : DB_ERR_EOF, 2);
        ASSERT_EQ(_ndx_find_first(ndx, &rec), 0);
        expect_step(prior(ndx), DB_ERR_BOF, 0);
        // Last: next -2, prior the last but one.
        ASSERT_EQ(_ndx_find_last(ndx, &rec), 0);
        EXPECT_EQ(rec, n);
        expect_step(next(ndx), DB_ERR_EOF, 0);
        ASSERT_EQ(_ndx_find_last(ndx, &rec), 0);
        expect_step(prior(ndx), n > 1 ? 0 : DB_ERR_BOF, n - 1);
    }
    // Past the end: further nexts keep reporting it, a prior yields the last.
    ASSERT_EQ(_ndx_find_last(ndx, &rec), n > 0 ? 0 : DB_ERR_EOF);
    expect_step(next(ndx), DB_ERR_EOF, 0);
    expect_step(next(ndx), branch_root ? DB_ERR_VALUE : DB_ERR_EOF, 0);
    expect_step(next(ndx), branch_root ? DB_ERR_VALUE : DB_ERR_EOF, 0);
    expect_step(prior(ndx), n > 0 ? 0 : DB_ERR_BOF, n);
    // Before the start: priors keep returning -3, a next yields the first.
    _ndx_find_first(ndx, &rec);
    expect_step(prior(ndx), DB_ERR_BOF, 0);
    expect_step(prior(ndx), DB_ERR_BOF, 0);
    expect_step(next(ndx), n > 0 ? 0 : DB_ERR_EOF, 1);
}

TEST_F(NdxSearch, ArrivalTableOnOneBlock) {
    for (int n : {0, 1, 2, 25}) {
        SCOPED_TRACE("entries " + std::to_string(n));
        ndx_ = make("C10");
        for (int k = n - 1; k >= 0; --k) ASSERT_EQ(append(ndx_, even_key(ndx_, 2 * k), k + 1), 0);
        EXPECT_EQ(ndx_->h.root_block, 1);  // one block: capacity 25
        check_arrivals(ndx_, n, false);
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

TEST_F(NdxSearch, ArrivalTableOnDeepTrees) {
    // Capacity 4: a few dozen keys make trees of three and four levels.
    for (int n : {20, 40, 90}) {
        SCOPED_TRACE("entries " + std::to_string(n));
        ndx_ = make("C100");
        for (int k = 0; k < n; ++k) {
            int j = (k * 37) % n;  // a fixed shuffle
            ASSERT_EQ(append(ndx_, even_key(ndx_, 2 * j), j + 1), 0);
        }
        NdxCheck c;
        ASSERT_EQ(ndx_check(ndx_, n, &c), 0);
        ASSERT_EQ(c.problems, 0) << describe(c);
        EXPECT_GE(c.depth, 3);
        EXPECT_EQ(c.entries, n);
        check_arrivals(ndx_, n, true);
        int16_t end = 0;
        EXPECT_EQ(walk_forward(ndx_, &end).size(), static_cast<size_t>(n));
        EXPECT_EQ(end, DB_ERR_EOF);
        EXPECT_EQ(walk_backward(ndx_, &end).size(), static_cast<size_t>(n));
        EXPECT_EQ(end, DB_ERR_BOF);
        ASSERT_EQ(_ndx_finish(ndx_), 0);
        ndx_ = nullptr;
    }
}

TEST_F(NdxSearch, EqualKeysNewestFirst) {
    ndx_ = make("C1");
    ASSERT_EQ(append(ndx_, "A", 1), 0);
    ASSERT_EQ(append(ndx_, "B", 2), 0);
    ASSERT_EQ(append(ndx_, "C", 4), 0);
    ASSERT_EQ(append(ndx_, "B", 3), 0);
    int32_t rec = 0;
    ASSERT_EQ(_ndx_find(ndx_, "B", &rec), 0);
    EXPECT_EQ(rec, 3);
    expect_step(next(ndx_), 0, 2);
    expect_step(next(ndx_), 0, 4);
    EXPECT_EQ(current_key(ndx_), "C");
}

std::string num_key(double v) {
    std::string k(8, '\0');
    store_f64(k.data(), v);
    return k;
}

// Numeric keys walk in the order of their values, as every other dBASE
// program orders them; -0 is 0, and keys below zero come first and are found.
TEST_F(NdxSearch, NumericKeysSortByValue) {
    ndx_ = make("N");
    const double values[] = {1.0, 0.5, 2.0, -1.0, 0.0, 1e300, -2.5, -1e-300, 20200102.0, 19991231.0};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(append(ndx_, num_key(values[i]), i + 1), 0);
    std::vector<int32_t> recs;
    for (const Entry& e : walk_forward(ndx_)) recs.push_back(e.rec);
    EXPECT_EQ(recs, (std::vector<int32_t>{7, 4, 8, 5, 2, 1, 3, 10, 9, 6}));
    int32_t rec = 0;
    struct Case {
        double sought;
        int16_t code;
        int32_t rec;
    } cases[] = {
        {-0.0, 0, 5},        // -0 finds 0
        {-2.5, 0, 7},        // a negative key
        {-3.0, DB_ERR_NOMATCH, 7},
        {-0.5, DB_ERR_NOMATCH, 8},
        {0.75, DB_ERR_NOMATCH, 1},
        {20000101.0, DB_ERR_NOMATCH, 9},
        {1e301, DB_ERR_EOF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.sought));
        rec = 0;
        EXPECT_EQ(_ndx_find(ndx_, num_key(c.sought).c_str(), &rec), c.code);
        EXPECT_EQ(rec, c.rec);
    }
    ASSERT_EQ(_ndx_find_first(ndx_, &rec), 0);
    EXPECT_EQ(rec, 7);
    // -0 and 0 are one key: a unique index refuses the second.
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    ndx_ = make("NU");
    ASSERT_EQ(append(ndx_, num_key(0.0), 1), 0);
    EXPECT_EQ(append(ndx_, num_key(-0.0), 2), DB_ERR_DUPLICATE);
}

// NaN and the infinities have no place among ordered values: never stored.
TEST_F(NdxSearch, NumericKeysThatAreNoNumbersAreRefused) {
    ndx_ = make("N");
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(append(ndx_, num_key(v), 1), DB_ERR_VALUE) << v;
    EXPECT_TRUE(walk_forward(ndx_).empty());
}

TEST_F(NdxSearch, StepsBeforeAnySearch) {
    ndx_ = make("C4");
    ASSERT_EQ(append(ndx_, "ABCD", 1), 0);
    ASSERT_EQ(_ndx_finish(ndx_), 0);
    ndx_ = _ndx_ready(path("S.NDX").c_str(), DB_READWRITE);
    ASSERT_NE(ndx_, nullptr);
    host::FaultHost::Scope scope;
    expect_step(next(ndx_), DB_ERR_EOF, 0);
    expect_step(prior(ndx_), DB_ERR_BOF, 0);
    EXPECT_EQ(host::FaultHost::calls(host::Call::read), 0);
}

TEST_F(NdxSearch, EmptyIndex) {
    ndx_ = make("C4");
    int32_t rec = 99;
    std::memset(__ndx_key, 'Z', 4);
    EXPECT_EQ(_ndx_find(ndx_, "ABCD", &rec), DB_ERR_EOF);
    expect_step(next(ndx_), DB_ERR_EOF, 0);
    EXPECT_EQ(_ndx_find_first(ndx_, &rec), DB_ERR_EOF);
    expect_step(next(ndx_), DB_ERR_EOF, 0);
    EXPECT_EQ(_ndx_find_last(ndx_, &rec), DB_ERR_EOF);
    EXPECT_EQ(rec, 99);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(__ndx_key), 4), "ZZZZ");
}

TEST_F(NdxSearch, NullDescriptor) {
    int32_t rec = 0;
    EXPECT_EQ(_ndx_find_first(nullptr, &rec), DB_ERR_NODESC);
    EXPECT_STREQ(__err_func, "NFIRST");
    EXPECT_EQ(_ndx_find_last(nullptr, &rec), DB_ERR_NODESC);
    EXPECT_STREQ(__err_func, "NLAST");
    EXPECT_EQ(_ndx_next(nullptr, 1, &rec), DB_ERR_NODESC);
    EXPECT_STREQ(__err_func, "NNEXT");
    EXPECT_EQ(_ndx_prior(nullptr, 1, &rec), DB_ERR_NODESC);
    EXPECT_STREQ(__err_func, "NPRIOR");
}

TEST_F(NdxSearch, NextRecordsTheBlockItSteppedIn) {
    ndx_ = make("C100");
    for (int k = 0; k < 20; ++k) ASSERT_EQ(append(ndx_, even_key(ndx_, 2 * k), k + 1), 0);
    int32_t rec = 0;
    ASSERT_EQ(_ndx_find_first(ndx_, &rec), 0);
    int32_t leaf = ndx_->p[ndx_->p_index].block;
    ASSERT_EQ(next(ndx_).code, 0);
    EXPECT_EQ(__err_block[0], leaf);
    EXPECT_EQ(__err_block[1], 0);  // a leaf's first child field
    // At the end the last step was asked of the root, a branch.
    while (next(ndx_).code == 0) {
    }
    EXPECT_EQ(__err_block[0], ndx_->h.root_block);
    EXPECT_NE(__err_block[1], 0);
}

}  // namespace
}  // namespace tabulo::test
