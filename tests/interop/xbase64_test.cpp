// NDX files exchanged with xbase64, the other library that reads and writes
// them, through its probe program ndxprobe (xbase64/ndxprobe.cpp): our
// indexes walked and searched there, its indexes walked and searched here,
// and its numeric index, ordered by value where ours are ordered by bytes.
//
// The keys are character keys of 20 bytes: xbase64 packs entries without
// rounding them to 4 bytes, so only key lengths that are multiples of 4 mean
// the same file to both, and its own files are built from keys in ascending
// order, because it crashes when it splits blocks under keys in random order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "index/ndx.h"
#include "peers.h"
#include "tabulo/tabulo.h"
#include "tempdir.h"

namespace tabulo {
namespace {

constexpr size_t kKeyLength = 20;
const char* const kNameField[] = {"NAME", "C20", nullptr};
const char* const kNamesIndex[] = {"NAMES", "NAME", "C20", nullptr};

// Unused where the peers cannot run (Windows): REQUIRE_PEER skips there.
[[maybe_unused]] bool have_probe() { return TABULO_NDXPROBE[0] != '\0' && test::have_program(TABULO_NDXPROBE); }

#define REQUIRE_XBASE64() \
    REQUIRE_PEER(have_probe(), "libxbase64-1:i386 (with libxbase64-dev and g++-multilib, then reconfigure)")

// One index entry as a walk meets it.
struct Entry {
    int32_t rec;
    std::string key;
    bool operator==(const Entry& o) const { return rec == o.rec && key == o.key; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.rec << ":'" << e.key << "'"; }

// Two walks entry by entry, reporting the first difference.
::testing::AssertionResult same_walk(const std::vector<Entry>& got, const std::vector<Entry>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (!(got[i] == want[i]))
            return ::testing::AssertionFailure() << "entry " << i << ": " << got[i] << ", expected " << want[i];
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
    return ::testing::AssertionSuccess();
}

std::string quote(const std::string& s) { return "'" + s + "'"; }  // keys hold no quote

std::string padded(std::string key) {
    key.resize(kKeyLength, ' ');
    return key;
}

// Runs the probe; a failing run fails the test with its output.
std::string probe(const std::string& args, const std::string& input_file = "") {
    std::string cmd = std::string(TABULO_NDXPROBE) + " " + args + " 2>&1";
    if (!input_file.empty()) cmd += " < " + quote(input_file);
    int status = -1;
    std::string out = test::run(cmd, &status);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

std::vector<Entry> probe_walk(const std::string& table, const std::string& index) {
    std::istringstream in(probe("walk " + quote(table) + " " + quote(index)));
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "unexpected probe line: " << line;
            break;
        }
        entries.push_back({std::stoi(line.substr(0, tab)), line.substr(tab + 1)});
    }
    return entries;
}

// The probe's answer to a lookup: "found R", "above R" or "notfound".
std::string probe_find(const std::string& table, const std::string& index, const std::string& key) {
    std::string out = probe("find " + quote(table) + " " + quote(index) + " " + quote(key));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The same answer from DBREADIDX, with the key taken from the record read.
std::string our_find(dBASE3* db, const char* tag, const std::string& key, std::string* record_key) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<char> text(key.begin(), key.end());
    text.push_back('\0');
    int16_t rc = DBREADIDX(db, tag, text.data(), rec.data());
    if (rc == DB_ERR_EOF) return "notfound";
    record_key->assign(rec.data() + 1, kKeyLength);
    if (rc == 0) return "found " + std::to_string(db->rec_no);
    if (rc == DB_ERR_NOMATCH) return "above " + std::to_string(db->rec_no);
    return "error " + std::to_string(rc);
}

// Our walk of an index by DBREADFIRST and DBREADNEXT; the key is the field
// NAME of each record read.
std::vector<Entry> our_walk(dBASE3* db, const char* tag) {
    std::vector<Entry> entries;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    int16_t rc = DBREADFIRST(db, tag, rec.data());
    for (; rc == 0; rc = DBREADNEXT(db, rec.data())) entries.push_back({db->rec_no, std::string(rec.data() + 1, kKeyLength)});
    EXPECT_EQ(rc, DB_ERR_EOF) << "after " << entries.size() << " entries";
    return entries;
}

// Levels of the tree, read from the file bytes by following entry 0 down.
int levels(const std::string& index_file) {
    std::vector<uint8_t> f = test::read_file(index_file);
    if (f.size() < 1024) return 0;
    int32_t block = load_i32(f.data());
    for (int depth = 1; depth < 30; ++depth) {
        if (block <= 0 || f.size() < (static_cast<size_t>(block) + 1) * 512) return 0;
        int32_t child = load_i32(f.data() + static_cast<size_t>(block) * 512 + 4);
        if (child == 0) return depth;
        block = child;
    }
    return 0;
}

// Our checker run over an index file; returns the problems found.
NdxCheck check_index(const std::string& index_file, int32_t records) {
    NdxCheck out{};
    NDX* ndx = _ndx_ready(index_file.c_str(), DB_READ);
    EXPECT_NE(ndx, nullptr) << index_file << ": " << DBERRORNO();
    if (!ndx) {
        out.problems = -1;
        return out;
    }
    EXPECT_EQ(ndx_check(ndx, records, &out), 0);
    _ndx_finish(ndx);
    return out;
}

std::string problems_text(const NdxCheck& c) {
    std::ostringstream os;
    for (int i = 0; i < c.listed; ++i)
        os << "\n  block " << c.list[i].block << " entry " << c.list[i].entry << ": "
           << ndx_fault_text(c.list[i].fault) << " (" << c.list[i].detail << ")";
    return os.str();
}

// A random key of 1 to 20 letters and digits, the full length now and then.
std::string random_key(std::mt19937& rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t length = rng() % 4 == 0 ? kKeyLength : 1 + rng() % kKeyLength;
    std::string key;
    for (size_t i = 0; i < length; ++i) key += alphabet[rng() % (sizeof alphabet - 1)];
    return key;
}

// A fixed seed, so that a failure replays; TABULO_SEED picks another.
unsigned test_seed(unsigned fixed) {
    const char* env = std::getenv("TABULO_SEED");
    unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : fixed;
    std::printf("seed %u (TABULO_SEED to change)\n", seed);
    return seed;
}

class Xbase64 : public test::TempDirTest {};

// How the index of ReadsOurIndex is made: by appending the records one by
// one with the index open, or by building it from the table afterwards.
enum class Made { by_appends, by_sorting };

// An index made here, several levels deep, from keys in random order with
// some repeated: xbase64 walks it in our order and its lookups find our
// records; opening it changes neither file.
class Xbase64ReadsOurs : public test::TempDirTest, public ::testing::WithParamInterface<Made> {};

TEST_P(Xbase64ReadsOurs, IndexSeveralLevelsDeep) {
    REQUIRE_XBASE64();
    const unsigned seed = test_seed(20261220u);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    std::vector<std::string> keys;  // keys[r - 1] is the key of record r
    for (int i = 0; i < 3000; ++i) keys.push_back(i > 0 && rng() % 10 == 0 ? keys[rng() % keys.size()] : random_key(rng));

    const bool sorting = GetParam() == Made::by_sorting;
    const char* const no_index[] = {nullptr};
    dBASE3* db = DBCREAT(path("names").c_str(), kNameField, sorting ? no_index : kNamesIndex);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (const std::string& key : keys) {
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", key.c_str()), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(db);
    if (sorting) {
        ASSERT_EQ(DBCREATNDX(path("names").c_str(), kNamesIndex, rec.data()), 0);
    }
    const std::string table = path("names.DBF"), index = path("NAMES.NDX");
    ASSERT_GE(levels(index), 3);

    // The order both must give: ascending keys, equal keys newest first.
    std::vector<Entry> expected;
    for (size_t r = 1; r <= keys.size(); ++r) expected.push_back({static_cast<int32_t>(r), padded(keys[r - 1])});
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.rec > b.rec;
    });

    const std::vector<uint8_t> table_bytes = test::read_file(table), index_bytes = test::read_file(index);
    EXPECT_TRUE(same_walk(probe_walk(table, index), expected));

    // Lookups: present keys (the first of equal ones), keys between two
    // present ones, below all and above all; ours must agree as well.
    std::vector<std::string> searched = {"0", std::string(kKeyLength, 'Z'), "ZZZZZZZZZZZZZZZZZZZY"};
    for (int i = 0; i < 60; ++i) {
        searched.push_back(padded(keys[rng() % keys.size()]));
        searched.push_back(padded(random_key(rng)));
    }
    db = DBSOPEN(table.c_str(), kNamesIndex, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    for (const std::string& s : searched) {
        const std::string key = padded(s);
        auto at = std::find_if(expected.begin(), expected.end(), [&](const Entry& e) { return e.key >= key; });
        std::string want = at == expected.end() ? "notfound"
                           : at->key == key     ? "found " + std::to_string(at->rec)
                                                : "above " + std::to_string(at->rec);
        EXPECT_EQ(probe_find(table, index, key), want) << "key '" << key << "'";
        std::string got_key;
        EXPECT_EQ(our_find(db, "NAMES", key, &got_key), want) << "key '" << key << "'";
        if (at != expected.end()) {
            EXPECT_EQ(got_key, at->key);
        }
    }
    DBCLOSE(db);

    EXPECT_EQ(test::read_file(table), table_bytes) << "the table changed";
    EXPECT_EQ(test::read_file(index), index_bytes) << "the index changed";
}

INSTANTIATE_TEST_SUITE_P(Xbase64, Xbase64ReadsOurs, ::testing::Values(Made::by_appends, Made::by_sorting),
                         [](const ::testing::TestParamInfo<Made>& p) {
                             return p.param == Made::by_appends ? "ByAppends" : "BySorting";
                         });

// An index written by xbase64 from keys appended in ascending order, several
// levels deep: DBREADFIRST and DBREADNEXT walk it as xbase64 does (and
// DBREADLAST and DBREADPRIOR backwards), DBREADIDX finds what xbase64 finds,
// and our checker finds only the one known difference; reading changes
// neither file.
TEST_F(Xbase64, WeReadItsIndex) {
    REQUIRE_XBASE64();
    const unsigned seed = test_seed(3603633460u);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    std::vector<std::string> keys;
    while (keys.size() < 1000) keys.push_back(random_key(rng));
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return padded(a) < padded(b); });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    {
        std::ostringstream lines;
        for (const std::string& k : keys) lines << k << "\n";
        const std::string text = lines.str();
        test::write_file(path("keys.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    }
    const std::string table = path("theirs.dbf"), index = path("THEIRS.NDX");
    probe("build " + quote(table) + " " + quote(index), path("keys.txt"));
    ASSERT_GE(levels(index), 3) << "xbase64 wrote a shallower tree than the test needs";

    const std::vector<Entry> theirs = probe_walk(table, index);
    ASSERT_EQ(theirs.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(theirs[i], (Entry{static_cast<int32_t>(i + 1), padded(keys[i])}));

    // xbase64 leaves the key of the rightmost entry zero in the branch blocks
    // along the right edge of the tree, where ours holds the highest key
    // below: reading is not disturbed (the rightmost entry is taken without
    // comparing its key), but the checker reports those entries, and nothing
    // else.
    const std::vector<uint8_t> file = test::read_file(index);
    auto entry_key = [&](int32_t block, int entry) {
        const size_t at = static_cast<size_t>(block) * 512 + 4 + static_cast<size_t>(entry) * 28 + 8;
        return std::string(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + kKeyLength));
    };
    auto count_of = [&](int32_t block) { return load_i16(file.data() + static_cast<size_t>(block) * 512); };
    const int32_t root = load_i32(file.data());
    EXPECT_EQ(entry_key(root, count_of(root)), std::string(kKeyLength, '\0'));
    NdxCheck c = check_index(index, static_cast<int32_t>(keys.size()));
    EXPECT_EQ(c.entries, static_cast<int32_t>(keys.size()));
    for (int i = 0; i < c.listed; ++i) {
        const NdxProblem& p = c.list[i];
        EXPECT_TRUE(p.fault == NdxFault::branch_key && p.entry == count_of(p.block) &&
                    entry_key(p.block, p.entry) == std::string(kKeyLength, '\0'))
            << problems_text(c);
    }

    const std::vector<uint8_t> table_bytes = test::read_file(table), index_bytes = test::read_file(index);
    const char* const their_index[] = {"THEIRS", "NAME", "C20", nullptr};
    dBASE3* db = DBSOPEN(table.c_str(), their_index, DB_READ);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(db->ip[0].ndx->h.key_length, static_cast<int16_t>(kKeyLength));
    EXPECT_TRUE(same_walk(our_walk(db, "THEIRS"), theirs));
    std::vector<Entry> backwards;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    int16_t rc = DBREADLAST(db, "THEIRS", rec.data());
    for (; rc == 0; rc = DBREADPRIOR(db, rec.data())) backwards.push_back({db->rec_no, std::string(rec.data() + 1, kKeyLength)});
    EXPECT_EQ(rc, DB_ERR_BOF);
    EXPECT_TRUE(same_walk(backwards, std::vector<Entry>(theirs.rbegin(), theirs.rend())));

    std::vector<std::string> searched = {"0", std::string(kKeyLength, 'Z')};
    for (int i = 0; i < 50; ++i) {
        searched.push_back(padded(keys[rng() % keys.size()]));
        searched.push_back(padded(random_key(rng)));
    }
    for (const std::string& s : searched) {
        const std::string key = padded(s);
        std::string got_key;
        std::string ours = our_find(db, "THEIRS", key, &got_key);
        EXPECT_EQ(ours, probe_find(table, index, key)) << "key '" << key << "'";
        if (ours.rfind("found ", 0) == 0) {
            EXPECT_EQ(got_key, key);
        }
    }
    DBCLOSE(db);

    // Its entries, sampled across the tree, name the records that make their
    // keys: the index is the table's.
    DB_INDEX_FILE found[2];
    ASSERT_EQ(DBINDEXES(table.c_str(), found, 2), 1);
    EXPECT_EQ(found[0].verdict, DB_INDEX_BELONGS) << found[0].reason;

    EXPECT_EQ(test::read_file(table), table_bytes) << "the table changed";
    EXPECT_EQ(test::read_file(index), index_bytes) << "the index changed";
}

// The values of the numeric fixture kept beside the probe (xbase64/README.md).
const std::vector<double> kAmounts = {1.0, 0.5, 2.0, -1.0, 0.0, 10.0, -0.5, 3.25};
std::string fixture(const char* name) { return std::string(TABULO_INTEROP_DIR) + "/xbase64/" + name; }

// Our lookup by a number or a date text, in the probe's words.
std::string our_find_text(dBASE3* db, const char* tag, const std::string& text) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<char> key(text.begin(), text.end());
    key.push_back('\0');
    int16_t rc = DBREADIDX(db, tag, key.data(), rec.data());
    if (rc == DB_ERR_EOF) return "notfound";
    if (rc == 0) return "found " + std::to_string(db->rec_no);
    if (rc == DB_ERR_NOMATCH) return "above " + std::to_string(db->rec_no);
    return "error " + std::to_string(rc);
}

// The probe's answer to a numeric lookup.
std::string probe_findnum(const std::string& table, const std::string& index, const std::string& value) {
    std::string out = probe("findnum " + quote(table) + " " + quote(index) + " " + quote(value));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<int32_t> our_records(dBASE3* db, const char* tag) {
    std::vector<int32_t> recs;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    for (int16_t rc = DBREADFIRST(db, tag, rec.data()); rc == 0; rc = DBREADNEXT(db, rec.data())) recs.push_back(db->rec_no);
    return recs;
}

std::vector<int32_t> records_of(const std::vector<Entry>& walk) {
    std::vector<int32_t> recs;
    for (const Entry& e : walk) recs.push_back(e.rec);
    return recs;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// xbase64 orders a numeric index by value, as we do: its index checks sound
// here, walks here as there, and we find what it finds; a record we append
// through it lands where xbase64 finds it.
TEST_F(Xbase64, WeShareItsNumericIndex) {
    REQUIRE_XBASE64();
    std::string values;
    for (double v : kAmounts) values += " " + number_text(v);
    const std::string table = path("amounts.dbf"), index = path("AMOUNTS.NDX");
    probe("buildnum " + quote(table) + " " + quote(index) + values);

    // The kept fixture is what xbase64 writes for these values.
    EXPECT_EQ(test::read_file(index), test::read_file(fixture("AMOUNTS.NDX")));
    std::vector<uint8_t> made = test::read_file(table), kept = test::read_file(fixture("amounts.dbf"));
    ASSERT_EQ(made.size(), kept.size());
    std::copy(made.begin() + 1, made.begin() + 4, kept.begin() + 1);  // the date of last update
    EXPECT_EQ(made, kept);

    std::vector<Entry> walk = probe_walk(table, index);
    ASSERT_EQ(walk.size(), kAmounts.size());
    for (size_t i = 1; i < walk.size(); ++i) EXPECT_LT(std::stod(walk[i - 1].key), std::stod(walk[i].key));

    NdxCheck c = check_index(index, static_cast<int32_t>(kAmounts.size()));
    EXPECT_EQ(c.problems, 0) << problems_text(c);
    EXPECT_FALSE(c.byte_ordered);

    const char* const their_index[] = {"AMOUNTS", "AMOUNT", "N", nullptr};
    dBASE3* db = DBSOPEN(table.c_str(), their_index, DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(our_records(db, "AMOUNTS"), records_of(walk));
    for (double v : {1.0, 0.5, 2.0, -1.0, 0.0, 10.0, -0.5, 3.25, -2.0, 0.75, 11.0}) {
        const std::string text = number_text(v);
        EXPECT_EQ(our_find_text(db, "AMOUNTS", text), probe_findnum(table, index, text)) << text;
    }
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(DBSETNUMDATA(db, rec.data(), "AMOUNT", -0.25), 0);
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    DBCLOSE(db);
    EXPECT_EQ(probe_findnum(table, index, "-0.25"), "found 9");
    std::vector<Entry> after = probe_walk(table, index);
    ASSERT_EQ(after.size(), kAmounts.size() + 1);
    for (size_t i = 1; i < after.size(); ++i) EXPECT_LT(std::stod(after[i - 1].key), std::stod(after[i].key));
}

// A numeric index of ours, several levels deep, of values on both sides of
// zero: xbase64 walks it in our order and finds every key of it.
TEST_F(Xbase64, ReadsOurNumericIndex) {
    REQUIRE_XBASE64();
    const unsigned seed = test_seed(20270102u);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const char* const fields[] = {"AMOUNT", "N12.3", nullptr};
    const char* const ours_index[] = {"OURS", "AMOUNT", "N", nullptr};
    dBASE3* db = DBCREAT(path("ours").c_str(), fields, ours_index);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::vector<double> values;
    for (int i = 0; i < 1200; ++i) {
        double v = (static_cast<int>(rng() % 20001) - 10000) / 8.0;
        values.push_back(v);
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(DBSETNUMDATA(db, rec.data(), "AMOUNT", v), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    const std::vector<int32_t> ours = our_records(db, "OURS");
    DBCLOSE(db);
    const std::string table = path("ours.DBF"), index = path("OURS.NDX");
    ASSERT_GE(levels(index), 3);
    EXPECT_EQ(records_of(probe_walk(table, index)), ours);
    for (size_t i = 0; i < values.size(); i += 11) {
        const std::string answer = probe_findnum(table, index, number_text(values[i]));
        EXPECT_EQ(answer.rfind("found ", 0), 0u) << values[i] << ": " << answer;
    }
}

// xbase64 indexes a date field as its YYYYMMDD text (a character index); we
// walk it by date, find its dates written in any form and key the records we
// append as it does. Ours stays numeric, in date order too.
TEST_F(Xbase64, DatesInItsCharacterIndexAndInOurNumericOne) {
    REQUIRE_XBASE64();
    const std::vector<std::string> dates = {"19700101", "20200102", "20000101", "19991231", "21000101", "18500615"};
    std::string args;
    for (const std::string& d : dates) args += " " + d;
    const std::string table = path("born.dbf"), index = path("BORN.NDX");
    probe("builddate " + quote(table) + " " + quote(index) + args);
    NDX* ndx = _ndx_ready(index.c_str(), DB_READ);
    ASSERT_NE(ndx, nullptr);
    EXPECT_EQ(ndx->h.is_num_key, 0);
    EXPECT_EQ(ndx->h.key_length, 8);
    _ndx_finish(ndx);
    const std::vector<int32_t> by_date = {6, 1, 4, 3, 2, 5};
    EXPECT_EQ(records_of(probe_walk(table, index)), by_date);

    const char* const their_index[] = {"BORN", "BORN", "D", nullptr};
    dBASE3* db = DBSOPEN(table.c_str(), their_index, DB_READWRITE);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    EXPECT_EQ(our_records(db, "BORN"), by_date);
    const struct {
        const char* text;
        const char* answer;
    } cases[] = {{"2000-01-01", "found 3"}, {"2000/01/01", "found 3"}, {"19991231", "found 4"},
                 {"1990-06-30", "above 4"}, {"2200-01-01", "notfound"}};
    for (const auto& c : cases) EXPECT_EQ(our_find_text(db, "BORN", c.text), c.answer) << c.text;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::fill(rec.begin(), rec.end(), ' ');
    ASSERT_EQ(DBSETDATA(db, rec.data(), "BORN", "19450508"), 0);
    ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    DBCLOSE(db);
    EXPECT_EQ(probe_find(table, index, "19450508"), "found 7");

    const char* const fields[] = {"BORN", "D", nullptr};
    const char* const ours_index[] = {"OURS", "BORN", "D", nullptr};
    db = DBCREAT(path("ours").c_str(), fields, ours_index);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    for (const std::string& d : dates) {
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(DBSETDATA(db, rec.data(), "BORN", d.c_str()), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    EXPECT_EQ(db->ip[0].ndx->h.is_num_key, 1);
    EXPECT_EQ(our_records(db, "OURS"), by_date);
    DBCLOSE(db);
}

}  // namespace
}  // namespace tabulo

namespace tabulo {
namespace {

// Indexes keyed by expressions, written by xbase64's own evaluator: the key
// length it fixes is the one DBKEYCHECK gives, each entry's key is the one
// DBKEYMAKE makes from its record, we walk them in its order, and a record
// we append lands where xbase64 then finds it. (Key lengths that are
// multiples of 4, as the file layouts agree only there.)
TEST_F(Xbase64, ItsIndexesOfExpressionsHaveOurKeys) {
    REQUIRE_XBASE64();
    const char* const expressions[] = {"UPPER(NAME)+CODE", "DTOS(BORN)+CODE", "CODE-NAME", "TRIM(NAME)+CODE",
                                       "SUBSTR(NAME,2,3)+LEFT(CODE,1)", "LOWER(NAME)+CODE"};
    const std::string records = path("records.txt");
    {
        FILE* f = std::fopen(records.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("adams|A1|19930517\nBaker|B2|\nclark|C3|20010101\nDavis|a1|19650228\nab|Z9|19930517\n", f);
        std::fclose(f);
    }
    for (const char* e : expressions) {
        SCOPED_TRACE(e);
        const std::string table = path("X.DBF"), index = path("X.NDX");
        probe("buildexpr " + quote(table) + " " + quote(index) + " " + quote(e), records);
        const char* const tags[] = {"X", "", "", nullptr};  // DBSOPEN reads only the tags
        dBASE3* db = DBSOPEN(table.c_str(), tags, DB_READWRITE);
        ASSERT_NE(db, nullptr) << DBERRORNO();
        DBKEYINFO info;
        ASSERT_EQ(DBKEYCHECK(db, db->ip[0].ndx->h.expression, &info), 0) << info.problem;
        const int16_t length = db->ip[0].ndx->h.key_length;
        EXPECT_EQ(info.key_length, length);
        std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
        char key[128];
        // The probe prints a key up to a zero byte, which may lie past a
        // short key: the key is its first key_length bytes.
        auto cut = [&](std::vector<Entry> entries) {
            for (Entry& x : entries) x.key.resize(static_cast<size_t>(length), ' ');
            return entries;
        };
        std::vector<Entry> theirs = cut(probe_walk(table, index)), ours;
        for (const Entry& entry : theirs) {
            ASSERT_EQ(DBREADREC(db, entry.rec, rec.data()), 0);
            ASSERT_EQ(DBKEYMAKE(db, e, rec.data(), length, key, sizeof key), length);
            EXPECT_EQ(std::string(key, static_cast<size_t>(length)), entry.key) << "record " << entry.rec;
        }
        int16_t rc = DBREADFIRST(db, "X", rec.data());
        for (; rc == 0; rc = DBREADNEXT(db, rec.data())) {
            DBKEYMAKE(db, e, rec.data(), length, key, sizeof key);
            ours.push_back({db->rec_no, std::string(key, static_cast<size_t>(length))});
        }
        EXPECT_EQ(rc, DB_ERR_EOF);
        EXPECT_TRUE(same_walk(ours, theirs));
        // Appended here, found there in its place.
        std::fill(rec.begin(), rec.end(), ' ');
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", "bailey"), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "CODE", "B1"), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "BORN", "19800101"), 0);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
        DBKEYMAKE(db, e, rec.data(), length, key, sizeof key);
        const std::string added(key, static_cast<size_t>(length));
        DBCLOSE(db);
        theirs = cut(probe_walk(table, index));
        ASSERT_EQ(theirs.size(), 6u);
        EXPECT_TRUE(std::is_sorted(theirs.begin(), theirs.end(),
                                   [](const Entry& a, const Entry& b) { return a.key < b.key; }));
        EXPECT_TRUE(std::any_of(theirs.begin(), theirs.end(), [&](const Entry& x) { return x.rec == 6 && x.key == added; }));
    }
}

}  // namespace
}  // namespace tabulo
