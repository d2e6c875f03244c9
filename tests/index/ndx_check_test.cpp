// The invariant checker and the engine's refusal of damaged blocks: one byte
// change at a time to a sound three-level index, and what each one yields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/le.h"
#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

class NdxCheckTest : public TempDirTest {
protected:
    // A sound C100 index of 40 keys, closed; root, a branch below it and the
    // leftmost leaf are noted.
    void SetUp() override {
        name_ = path("K.NDX");
        NDX* ndx = _ndx_creat(name_.c_str(), "K", type_);
        ASSERT_NE(ndx, nullptr);
        for (int i = 0; i < 40; ++i) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04d", i);
            ASSERT_EQ(append(ndx, pad_key(ndx, buf), i + 1), 0);
        }
        int32_t rec = 0;
        ASSERT_EQ(_ndx_find_first(ndx, &rec), 0);
        ASSERT_GE(ndx->p_index, 2);
        root_ = ndx->p[0].block;
        branch_ = ndx->p[1].block;
        leaf_ = ndx->p[ndx->p_index].block;
        next_block_ = ndx->h.next_block;
        ASSERT_EQ(_ndx_finish(ndx), 0);
        good_ = read_file(name_);
    }
    uint8_t* at(std::vector<uint8_t>& f, int32_t block, int entry, int field) {
        return &f[static_cast<size_t>(block) * 512 + 4 + entry * 108 + field];
    }
    std::string name_;
    const char* type_ = "C100";
    int32_t root_ = 0, branch_ = 0, leaf_ = 0, next_block_ = 0;
    std::vector<uint8_t> good_;
};

TEST_F(NdxCheckTest, SoundIndexHasNoProblems) {
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READ);
    ASSERT_NE(ndx, nullptr);
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 40, &c), 0);
    EXPECT_EQ(c.problems, 0) << describe(c);
    EXPECT_EQ(c.entries, 40);
    EXPECT_EQ(c.blocks, next_block_ - 1);
    EXPECT_GE(c.depth, 3);
    // A tighter record bound is a problem of every entry above it.
    ASSERT_EQ(ndx_check(ndx, 38, &c), 0);
    EXPECT_EQ(c.problems, 2);
    EXPECT_EQ(c.list[0].fault, NdxFault::record);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

struct Damage {
    const char* what;
    NdxFault fault;
    int16_t walk;  // what a walk answers: 0 its ends as ever, -24 the engine refuses
                   // the block, -34 it meets a key out of order and stops there
    void (*apply)(NdxCheckTest*, std::vector<uint8_t>&, int32_t* where);
};

class NdxDamage : public NdxCheckTest, public ::testing::WithParamInterface<Damage> {
public:
    using NdxCheckTest::at;
    int32_t root() const { return root_; }
    int32_t branch() const { return branch_; }
    int32_t leaf() const { return leaf_; }
    int32_t next_block() const { return next_block_; }
};

const Damage kDamages[] = {
    {"leaf count above capacity", NdxFault::count, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         store_i16(&f[static_cast<size_t>(*w) * 512], 5);
     }},
    {"negative leaf count", NdxFault::count, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         store_i16(&f[static_cast<size_t>(*w) * 512], -30000);
     }},
    {"empty leaf below the root", NdxFault::count, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         store_i16(&f[static_cast<size_t>(*w) * 512], 0);
     }},
    {"branch count above capacity", NdxFault::count, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->branch();
         store_i16(&f[static_cast<size_t>(*w) * 512], 4);
     }},
    {"child beyond next block", NdxFault::range, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->branch();
         store_i32(d->at(f, *w, 0, 0), d->next_block());
     }},
    {"child negative", NdxFault::range, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->branch();
         store_i32(d->at(f, *w, 0, 0), -7);
     }},
    {"leaf entry with a child", NdxFault::kind, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         store_i32(d->at(f, *w, 1, 0), 1);
     }},
    {"record number 0", NdxFault::record, DB_ERR_IO,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         store_i32(d->at(f, *w, 0, 4), 0);
     }},
    {"branch key differs", NdxFault::branch_key, 0,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->branch();
         *d->at(f, *w, 0, 8 + 3) ^= 1;
     }},
    {"keys out of order", NdxFault::order, DB_ERR_ORDER,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->leaf();
         *d->at(f, *w, 0, 8) = 'z';
     }},
    {"child reached twice", NdxFault::revisit, DB_ERR_ORDER,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = d->branch();
         std::memcpy(d->at(f, *w, 1, 0), d->at(f, *w, 0, 0), 4);
     }},
    {"root out of range", NdxFault::header, 0,
     [](NdxCheckTest* t, std::vector<uint8_t>& f, int32_t* w) {
         auto* d = static_cast<NdxDamage*>(t);
         *w = 0;
         store_i32(&f[0], d->next_block() + 3);
     }},
};

TEST_P(NdxDamage, IsReportedWhereItIs) {
    const Damage& d = GetParam();
    auto bytes = good_;
    int32_t where = -1;
    // The header damage must survive the open: apply it after.
    const bool header = d.fault == NdxFault::header;
    if (!header) d.apply(this, bytes, &where);
    write_file(name_, bytes);
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    if (header) {
        std::vector<uint8_t> raw(124);
        ndx::encode_header(ndx->h, raw.data());
        raw.resize(512);
        d.apply(this, raw, &where);
        ndx::decode_header(raw.data(), &ndx->h);
    }
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 0, &c), 0);
    ASSERT_GT(c.problems, 0);
    bool found = false;
    for (int i = 0; i < c.listed; ++i)
        found |= c.list[i].fault == d.fault && c.list[i].block == where;
    EXPECT_TRUE(found) << describe(c);
    if (!header) {
        int16_t fwd = 0, back = 0;
        walk_forward(ndx, &fwd);
        walk_backward(ndx, &back);
        if (d.walk == DB_ERR_IO) {
            EXPECT_EQ(fwd, DB_ERR_IO);
            EXPECT_EQ(back, DB_ERR_IO);
            EXPECT_STREQ(__err_func, "NREAD");
        } else if (d.walk == DB_ERR_ORDER) {
            EXPECT_EQ(fwd, DB_ERR_ORDER);
            EXPECT_EQ(back, DB_ERR_ORDER);
        } else {
            EXPECT_EQ(fwd, DB_ERR_EOF);
            EXPECT_EQ(back, DB_ERR_BOF);
        }
    }
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NdxDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             std::string s;
                             for (const char* p = info.param.what; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST_F(NdxCheckTest, DuplicateInAUniqueIndex) {
    auto bytes = good_;
    bytes[23] = 1;  // declare it unique, then give entry 1 the key of entry 0
    std::memcpy(at(bytes, leaf_, 1, 8), at(bytes, leaf_, 0, 8), 100);
    write_file(name_, bytes);
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 0, &c), 0);
    ASSERT_GE(c.listed, 1);
    EXPECT_EQ(c.list[0].fault, NdxFault::duplicate);
    EXPECT_EQ(c.list[0].block, leaf_);
    EXPECT_EQ(c.list[0].entry, 1);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

// A chain of full branch blocks of the given depth over one full leaf: every
// entry of a branch leads to the block below (which the checker reports as
// reached again, and the engine does not mind).
std::vector<uint8_t> chain_file(int levels) {
    std::vector<uint8_t> f(static_cast<size_t>(levels + 1) * 512, 0);
    NDX_HEADER h{};
    h.root_block = 1;
    h.next_block = levels + 1;
    h.key_length = 100;
    h.entry_length = 108;
    h.number_of_entry = 4;
    ndx::encode_header(h, f.data());
    for (int b = 1; b <= levels; ++b) {
        uint8_t* blk = &f[static_cast<size_t>(b) * 512];
        const bool leaf = b == levels;
        store_i16(blk, static_cast<int16_t>(leaf ? 4 : 3));
        for (int i = 0; i < 4; ++i) {
            uint8_t* e = blk + 4 + i * 108;
            store_i32(e, leaf ? 0 : b + 1);
            store_i32(e + 4, leaf ? i + 1 : 0);
            std::memset(e + 8, leaf ? 'A' + i : 'D', 100);
        }
    }
    return f;
}

TEST_F(NdxCheckTest, DepthLimits) {
    // 27 levels can be searched, but a root split there is refused untouched.
    write_file(name_, chain_file(27));
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    std::string d(100, 'D'), e(100, 'E');
    int32_t rec = 0;
    EXPECT_EQ(_ndx_find(ndx, d.c_str(), &rec), 0);
    EXPECT_EQ(rec, 4);
    EXPECT_EQ(ndx->p_index, 26);
    EXPECT_EQ(_ndx_find_last(ndx, &rec), 0);
    host::FaultHost::Scope scope;
    EXPECT_EQ(_ndx_append(ndx, e.data(), 9), DB_ERR_DEPTH);
    EXPECT_STREQ(__err_func, "NAPND");
    EXPECT_EQ(ndx->h.next_block, 28);
    EXPECT_EQ(_ndx_finish(ndx), 0);
    EXPECT_EQ(host::FaultHost::calls(host::Call::write), 0);
    EXPECT_EQ(read_file(name_), chain_file(27));
    // 28 levels: searches and steps refuse to go deeper.
    write_file(name_, chain_file(28));
    ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    EXPECT_EQ(_ndx_find(ndx, d.c_str(), &rec), DB_ERR_DEPTH);
    EXPECT_STREQ(__err_func, "NFIND");
    EXPECT_EQ(_ndx_find_last(ndx, &rec), DB_ERR_DEPTH);
    EXPECT_STREQ(__err_func, "NLAST");
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 0, &c), 0);
    bool deep = false;
    for (int i = 0; i < c.listed; ++i) deep |= c.list[i].fault == NdxFault::depth;
    EXPECT_TRUE(deep) << describe(c);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

TEST_F(NdxCheckTest, ABlockThatIsItsOwnChildEndsTheSearch) {
    auto bytes = good_;
    store_i32(at(bytes, root_, 0, 0), root_);
    write_file(name_, bytes);
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    int32_t rec = 0;
    EXPECT_EQ(_ndx_find_first(ndx, &rec), DB_ERR_DEPTH);
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 0, &c), 0);
    EXPECT_GT(c.problems, 0);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

TEST_F(NdxCheckTest, ShortFileEndsInsideABlock) {
    auto bytes = good_;
    bytes.resize(bytes.size() - 100);
    write_file(name_, bytes);
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    int16_t end = 0;
    walk_backward(ndx, &end);
    EXPECT_EQ(end, DB_ERR_EOF);
    EXPECT_STREQ(__err_func, "NREAD");
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 0, &c), 0);
    ASSERT_GE(c.listed, 1);
    EXPECT_EQ(c.list[0].fault, NdxFault::unreadable);
    EXPECT_EQ(c.list[0].block, next_block_ - 1);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

// A file cut short after its header (a copy that stopped early): every
// block the tree names is missing or short. Searches answer -24, not the
// end of the keys, and an insertion is refused with the file unchanged
// instead of being built into the block the short read left behind.
TEST_F(NdxCheckTest, ShortFileRefusesSearchAndInsertion) {
    auto bytes = good_;
    bytes.resize(600);
    write_file(name_, bytes);
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    int32_t rec = 0;
    EXPECT_EQ(_ndx_find(ndx, pad_key(ndx, "0003").data(), &rec), DB_ERR_IO);
    EXPECT_EQ(_ndx_find_first(ndx, &rec), DB_ERR_IO);
    for (const char* key : {"0000", "0017", "9999"}) {
        EXPECT_EQ(append(ndx, pad_key(ndx, key), 41), DB_ERR_IO) << key;
        EXPECT_STREQ(__err_func, "NREAD");
    }
    EXPECT_EQ(_ndx_finish(ndx), 0);
    EXPECT_EQ(read_file(name_), bytes);
}

// A next_block far past the end of the file (a damaged header) must not
// have a split write there: the insertion that would split is refused and
// the file keeps its size; one that fits its leaf goes in as usual.
TEST_F(NdxCheckTest, ASplitFarPastTheEndIsRefused) {
    NDX* probe = _ndx_ready(name_.c_str(), DB_READ);
    ASSERT_NE(probe, nullptr);
    const int32_t next = probe->h.next_block;
    EXPECT_EQ(_ndx_finish(probe), 0);
    const std::pair<int32_t, int16_t> cases[] = {{next, 0}, {next + 1, 0}, {next + 2, DB_ERR_DEFINITION},
                                                 {4000000, DB_ERR_DEFINITION}};
    for (auto [claimed, code] : cases) {
        SCOPED_TRACE("next_block " + std::to_string(claimed));
        auto bytes = good_;
        store_i32(&bytes[4], claimed);
        write_file(name_, bytes);
        NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
        ASSERT_NE(ndx, nullptr);
        // Keys in ascending order end in the rightmost leaf, full at once.
        int16_t r = 0;
        for (int i = 0; i < 60 && r == 0; ++i) r = append(ndx, pad_key(ndx, "Z" + std::to_string(100 + i)), 50 + i);
        EXPECT_EQ(r, code);
        if (code != 0) {
            EXPECT_STREQ(__err_func, "NAPND");
            EXPECT_EQ(std::filesystem::file_size(name_), bytes.size());
        }
        _ndx_finish(ndx);
    }
}

// A numeric index as an older version wrote it: its leaf in the order of the
// keys' bytes. The checker tells it from damage; a walk, a search, an
// insertion or a removal that meets the disorder answers -34, and from then on the index
// takes no change, so that nothing goes where no other program looks.
class OlderNumericIndex : public TempDirTest {
protected:
    void SetUp() override {
        name_ = path("N.NDX");
        NDX* ndx = _ndx_creat(name_.c_str(), "AMOUNT", "N");
        ASSERT_NE(ndx, nullptr);
        for (size_t i = 0; i < kValues.size(); ++i) ASSERT_EQ(append(ndx, key(kValues[i]), static_cast<int32_t>(i + 1)), 0);
        ASSERT_EQ(ndx->h.root_block, 1);
        ASSERT_EQ(_ndx_finish(ndx), 0);
        // Block 1, the root leaf, put in byte order.
        auto f = read_file(name_);
        std::vector<std::vector<uint8_t>> entries;
        for (size_t i = 0; i < kValues.size(); ++i) entries.emplace_back(&f[512 + 4 + i * 16], &f[512 + 4 + i * 16 + 16]);
        std::sort(entries.begin(), entries.end(), [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
            return std::memcmp(a.data() + 8, b.data() + 8, 8) < 0;
        });
        for (size_t i = 0; i < entries.size(); ++i) std::memcpy(&f[512 + 4 + i * 16], entries[i].data(), 16);
        write_file(name_, f);
    }
    static std::string key(double v) {
        std::string k(8, '\0');
        store_f64(k.data(), v);
        return k;
    }
    const std::vector<double> kValues = {1.0, 0.5, 2.0, -1.0, 0.0, 10.0, -0.5, 3.25};
    std::string name_;
};

TEST_F(OlderNumericIndex, CheckerTellsItsOrder) {
    NDX* ndx = _ndx_ready(name_.c_str(), DB_READ);
    ASSERT_NE(ndx, nullptr);
    NdxCheck c;
    ASSERT_EQ(ndx_check(ndx, 8, &c), 0);
    EXPECT_GT(c.problems, 0);
    EXPECT_TRUE(c.byte_ordered) << describe(c);
    for (int i = 0; i < c.listed; ++i) EXPECT_EQ(c.list[i].fault, NdxFault::order) << describe(c);
    EXPECT_EQ(_ndx_finish(ndx), 0);
    // Damage that breaks the byte order too is not taken for an older version.
    auto f = read_file(name_);
    std::swap_ranges(&f[512 + 4], &f[512 + 4 + 16], &f[512 + 4 + 16 * 7]);
    write_file(name_, f);
    ndx = _ndx_ready(name_.c_str(), DB_READ);
    ASSERT_NE(ndx, nullptr);
    ASSERT_EQ(ndx_check(ndx, 8, &c), 0);
    EXPECT_GT(c.problems, 0);
    EXPECT_FALSE(c.byte_ordered);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

// A search in the leaf of byte order would miss keys it holds (3.25 lies
// before -1 there): each value is found with its record or the search
// answers -34, never that the key is not there.
TEST_F(OlderNumericIndex, ASearchNeverMissesAKeyItHolds) {
    for (size_t i = 0; i < kValues.size(); ++i) {
        SCOPED_TRACE(kValues[i]);
        NDX* ndx = _ndx_ready(name_.c_str(), DB_READ);
        ASSERT_NE(ndx, nullptr);
        int32_t rec = 0;
        int16_t r = _ndx_find(ndx, key(kValues[i]).c_str(), &rec);
        if (r == 0) {
            EXPECT_EQ(rec, static_cast<int32_t>(i + 1));
        } else {
            EXPECT_EQ(r, DB_ERR_ORDER);
        }
        EXPECT_EQ(_ndx_finish(ndx), 0);
    }
}

TEST_F(OlderNumericIndex, IsRefusedForChangesOnceMet) {
    enum class Meet { walk_forward, walk_backward, insertion, check, search };
    for (Meet how : {Meet::walk_forward, Meet::walk_backward, Meet::insertion, Meet::check, Meet::search}) {
        SCOPED_TRACE(static_cast<int>(how));
        const auto before = read_file(name_);
        NDX* ndx = _ndx_ready(name_.c_str(), DB_READWRITE);
        ASSERT_NE(ndx, nullptr);
        int16_t end = 0;
        NdxCheck c;
        switch (how) {
            case Meet::walk_forward:
                walk_forward(ndx, &end);
                EXPECT_EQ(end, DB_ERR_ORDER);
                break;
            case Meet::walk_backward:
                walk_backward(ndx, &end);
                EXPECT_EQ(end, DB_ERR_ORDER);
                break;
            case Meet::insertion:
                EXPECT_EQ(append(ndx, key(0.25), 9), DB_ERR_ORDER);
                break;
            case Meet::check:
                ASSERT_EQ(ndx_check(ndx, 8, &c), 0);
                break;
            case Meet::search: {
                int32_t rec = 0;
                EXPECT_EQ(_ndx_find(ndx, key(2.0).c_str(), &rec), DB_ERR_ORDER);
                break;
            }
        }
        EXPECT_EQ(append(ndx, key(5.0), 9), DB_ERR_ORDER);
        EXPECT_EQ(remove(ndx, key(1.0), 1), DB_ERR_ORDER);
        EXPECT_EQ(_ndx_finish(ndx), 0);
        EXPECT_EQ(read_file(name_), before) << "a refused index changed";
    }
}

}  // namespace
}  // namespace tabulo::test
