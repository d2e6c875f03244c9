// The sorted index build against the record-by-record build it replaces:
// over random tables (character, numeric, date and compound keys, unique and
// not, deleted records, a file cut inside a record) both give the same
// result, the same entries in the same order and the same last record in the
// caller's buffer, in memory and when the sort spills runs to the file; the
// sorted index passes the checker and takes appends, changes and removals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/handle.h"
#include "api_support.h"
#include "host/fault_host.h"
#include "index/ndx.h"
#include "index/ndx_build.h"
#include "reliability/consistency.h"
#include "table/dbf.h"
#include "tabulo/db3.h"

namespace tabulo::test {
namespace {

namespace fs = std::filesystem;

// What a build leaves: its result, the caller's buffer, the index's entries
// in index order and its header bytes past the root and next block.
struct Built {
    int16_t code = 0;
    std::string record;
    std::vector<Entry> entries;
    std::vector<uint8_t> header_rest;
};

std::vector<uint8_t> header_rest(const std::string& file) {
    std::vector<uint8_t> f = read_file(file);
    f.resize(512);
    return std::vector<uint8_t>(f.begin() + 8, f.end());
}

std::vector<Entry> entries_of(const std::string& file) {
    NDX* ndx = _ndx_ready(file.c_str(), DB_READ);
    EXPECT_NE(ndx, nullptr) << file << ": " << __db_error;
    if (!ndx) return {};
    int16_t end = 0;
    std::vector<Entry> out = index_entries(ndx, &end);
    EXPECT_TRUE(end == DB_ERR_EOF || end == DB_ERR_NOMATCH) << end;
    _ndx_finish(ndx);
    return out;
}

// The build as it was before sorting: records read one by one, each live
// record's key appended to the index.
Built record_by_record(const std::string& table, const std::string& dir, const char* expr, const char* type,
                       size_t record_size) {
    Built b;
    b.record.assign(record_size, '#');
    DBF* dbf = _dbf_ready(table.c_str(), DB_READWRITE);
    EXPECT_NE(dbf, nullptr);
    std::string file = dir + "/REF.NDX";
    NDX* ndx = _ndx_creat(file.c_str(), expr, type);
    EXPECT_NE(ndx, nullptr);
    char key[api::kKeyBuf];
    for (int32_t n = 1;; ++n) {
        int16_t rc = _dbf_get(dbf, n, b.record.data());
        if (rc == DB_ERR_DELETED) continue;
        if (rc == DB_ERR_EOF) break;
        if (rc == 0) rc = api::record_key(dbf, ndx, b.record.data(), key);
        if (rc == 0) rc = _ndx_append(ndx, key, n);
        if (rc != 0) {
            b.code = rc;
            break;
        }
    }
    _ndx_finish(ndx);
    _dbf_finish(dbf);
    b.entries = entries_of(file);
    b.header_rest = header_rest(file);
    return b;
}

Built sorted(const std::string& table, const std::string& dir, const char* expr, const char* type, size_t record_size) {
    Built b;
    b.record.assign(record_size, '#');
    const char* const list[] = {"SRT", expr, type, nullptr};
    b.code = DBCREATNDX(table.c_str(), list, b.record.data());
    const std::string file = dir + "/SRT.NDX";
    b.entries = entries_of(file);
    b.header_rest = header_rest(file);
    NDX* ndx = _ndx_ready(file.c_str(), DB_READ);
    if (ndx) {
        EXPECT_TRUE(index_sound(ndx, INT32_MAX));
        EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(ndx->h.next_block) * 512) << "the runs were not cut off";
        _ndx_finish(ndx);
    }
    return b;
}

// A random table: NAME of a random width from few letters (many equal
// keys), a distinct ID, AMT with repeats and signs, BORN with blanks, CODE,
// a logical FLAG; about a tenth of the records deleted.
struct Table {
    std::string path;
    int name_width;
    int32_t records;
    size_t record_size;
};

std::string text_of(std::mt19937& rng, int width, const char* alphabet) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(width));
    for (int i = 0; i < n; ++i) s += alphabet[rng() % std::strlen(alphabet)];
    return s;
}

Table make_table(const std::string& dir, std::mt19937& rng, int32_t records) {
    Table t{dir + "/T.DBF", 1 + static_cast<int>(rng() % 30), records, 0};
    const std::string name_type = "C" + std::to_string(t.name_width);
    const char* const fields[] = {"NAME", name_type.c_str(), "ID", "C6", "AMT", "N9.2", "BORN", "D",
                                  "CODE", "C2", "FLAG", "L", nullptr};
    dBASE3* db = DBCREAT(t.path.c_str(), fields, nullptr);
    EXPECT_NE(db, nullptr);
    t.record_size = static_cast<size_t>(DBRECLEN(db));
    std::vector<int32_t> ids(static_cast<size_t>(records));
    for (int32_t i = 0; i < records; ++i) ids[static_cast<size_t>(i)] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int32_t i = 0; i < records; ++i) {
        std::string rec = blank_record(db);
        char id[8], amt[16], born[12];
        std::snprintf(id, sizeof id, "%06d", static_cast<int>(ids[static_cast<size_t>(i)]));
        std::snprintf(amt, sizeof amt, "%.2f", static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 4);
        std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 120),
                      1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        EXPECT_EQ(DBSETDATA(db, rec.data(), "NAME", text_of(rng, t.name_width, "ABC").c_str()), 0);
        EXPECT_EQ(DBSETDATA(db, rec.data(), "ID", id), 0);
        EXPECT_EQ(DBSETDATA(db, rec.data(), "AMT", amt), 0);
        if (rng() % 8) {
            EXPECT_EQ(DBSETDATA(db, rec.data(), "BORN", born), 0);
        }
        EXPECT_EQ(DBSETDATA(db, rec.data(), "CODE", text_of(rng, 2, "XY").c_str()), 0);
        EXPECT_EQ(DBSETDATA(db, rec.data(), "FLAG", rng() % 2 ? "T" : "F"), 0);
        EXPECT_EQ(DBWRITE(db, rec.data()), 0);
        if (rng() % 10 == 0) {
            rec[0] = '*';
            EXPECT_EQ(_dbf_modify(db->dbf, record_count(db), rec.data()), 0);
        }
    }
    DBCLOSE(db);
    return t;
}

struct IndexCase {
    const char* expr;
    std::string type;  // "" : C of the name's width
    int16_t refused = 0;  // the code DBCREATNDX refuses the expression with, making no file
};

std::vector<IndexCase> index_cases(const Table& t) {
    const std::string name = "C" + std::to_string(t.name_width);
    return {
        {"NAME", name},         {"NAME", name + "U"},      {"NAME", "C3"},  // keys cut from a wider field
        {"ID", "C6U"},          {"AMT", "N"},              {"AMT", "NU"},   {"BORN", "D"},
        {"CODE+NAME", "C" + std::to_string(t.name_width + 2)},
        {"CODE+AMT+BORN", "C19U"}, {"NAME+ID", "C40"},     // blank-filled past the fields
        {"NOSUCH", "C4", DB_ERR_NAME}, {"FLAG", "C1", DB_ERR_DEFINITION},  // keys that cannot be made
    };
}

unsigned test_seed(unsigned fixed) {
    const char* env = std::getenv("TABULO_SEED");
    unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : fixed;
    std::printf("seed %u (TABULO_SEED to change)\n", seed);
    return seed;
}

// The sort's memory bound for the life of the scope.
class MemoryBound {
public:
    explicit MemoryBound(size_t bytes) : previous_(ndx_build_memory(bytes)) {}
    ~MemoryBound() { ndx_build_memory(previous_); }

private:
    size_t previous_;
};

void expect_same(const Built& ref, const Built& got, const std::string& what) {
    EXPECT_EQ(got.code, ref.code) << what;
    EXPECT_EQ(got.record, ref.record) << what << ": the record buffer";
    EXPECT_EQ(got.header_rest, ref.header_rest) << what << ": the header";
    ASSERT_EQ(got.entries.size(), ref.entries.size()) << what;
    for (size_t i = 0; i < got.entries.size(); ++i)
        ASSERT_EQ(got.entries[i], ref.entries[i]) << what << ": entry " << i;
}

// Both indexes of one handle take the same appends, changes and removals:
// they stay sound and equal.
void change_both(const Table& t, std::mt19937& rng, const std::string& what) {
    dBASE3* db = DBSOPEN(t.path.c_str(), TextList::tags({"REF", "SRT"}), DB_READWRITE);
    ASSERT_NE(db, nullptr) << what << ": " << DBERRORNO();
    std::string rec = blank_record(db);
    for (int i = 0; i < 60; ++i) {
        int32_t count = record_count(db);
        switch (count > 0 ? rng() % 3 : 0) {
        case 0:  // append: a unique index may refuse it, then both do
            rec = blank_record(db);
            DBSETDATA(db, rec.data(), "NAME", text_of(rng, t.name_width, "ABCD").c_str());
            DBSETDATA(db, rec.data(), "ID", std::to_string(900000 + i).c_str());
            DBSETNUMDATA(db, rec.data(), "AMT", static_cast<double>(rng() % 50));
            DBWRITE(db, rec.data());
            break;
        case 1:  // change a record's keys
            db->rec_no = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(count));
            if (_dbf_get(db->dbf, db->rec_no, rec.data()) != 0) break;
            DBSETDATA(db, rec.data(), "NAME", text_of(rng, t.name_width, "ABCD").c_str());
            DBSETDATA(db, rec.data(), "CODE", "ZZ");
            DBMODIFY(db, rec.data());
            break;
        default:  // remove a record from the indexes
            db->rec_no = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(count));
            DBERASE(db, rec.data());
        }
    }
    EXPECT_TRUE(index_sound(db->ip[0].ndx, record_count(db))) << what;
    EXPECT_TRUE(index_sound(db->ip[1].ndx, record_count(db))) << what;
    EXPECT_EQ(index_entries(db->ip[1].ndx), index_entries(db->ip[0].ndx)) << what;
    DBCLOSE(db);
}

class apiBuild : public TempDirTest {};

// Sorted and record-by-record builds agree over random tables, with the
// sort in memory and with runs spilled to the file (bounds of a few hundred
// and of a few entries: many runs, merged several times over). Each table
// goes on to take the changes of change_both, so later cases meet the
// records those left.
TEST_F(apiBuild, SortedBuildEqualsRecordByRecord) {
    const unsigned seed = test_seed(20260611u);
    std::mt19937 rng(seed);
    const int32_t sizes[] = {0, 1, 40, 700, 3000};
    const size_t bounds[] = {kBuildMemory, 8 << 10, 1};
    for (int32_t records : sizes) {
        fs::remove_all(tmp.dir());
        fs::create_directory(tmp.dir());
        Table t = make_table(tmp.dir(), rng, records);
        for (const IndexCase& c : index_cases(t)) {
            fs::remove(tmp.dir() + "/SRT.NDX");
            if (c.refused) {
                std::string rec(t.record_size, '#');
                const char* const list[] = {"SRT", c.expr, c.type.c_str(), nullptr};
                EXPECT_EQ(DBCREATNDX(t.path.c_str(), list, rec.data()), c.refused) << c.expr;
                EXPECT_FALSE(fs::exists(tmp.dir() + "/SRT.NDX")) << c.expr;
                continue;
            }
            Built ref = record_by_record(t.path, tmp.dir(), c.expr, c.type.c_str(), t.record_size);
            for (size_t bound : bounds) {
                MemoryBound m(bound);
                const std::string what = "table made with " + std::to_string(records) + " records, " + c.expr +
                                         " " + c.type + ", bound " + std::to_string(bound) + ", seed " +
                                         std::to_string(seed);
                expect_same(ref, sorted(t.path, tmp.dir(), c.expr, c.type.c_str(), t.record_size), what);
            }
            if (ref.code == 0 || ref.code == DB_ERR_DUPLICATE) change_both(t, rng, c.expr + std::string(" ") + c.type);
        }
    }
}

// A table whose file ends inside its last record: both builds end there with
// 0, the cut record's bytes in the buffer.
TEST_F(apiBuild, TableCutInsideARecord) {
    std::mt19937 rng(7);
    Table t = make_table(tmp.dir(), rng, 500);
    fs::resize_file(t.path, fs::file_size(t.path) - t.record_size / 2);
    for (size_t bound : {kBuildMemory, size_t{1}}) {
        MemoryBound m(bound);
        Built ref = record_by_record(t.path, tmp.dir(), "NAME", "C30", t.record_size);
        Built got = sorted(t.path, tmp.dir(), "NAME", "C30", t.record_size);
        EXPECT_EQ(ref.code, 0);
        expect_same(ref, got, "cut table, bound " + std::to_string(bound));
        const std::vector<uint8_t> file = read_file(t.path);
        const size_t cut = t.record_size - t.record_size / 2;
        EXPECT_EQ(got.record.substr(0, cut), std::string(file.end() - static_cast<std::ptrdiff_t>(cut), file.end()))
            << "the cut record's bytes";
    }
}

// The class's rebuild goes the same way: CreatNdx over a unique key with two
// equal keys gives -5 and the records before the second.
TEST_F(apiBuild, ClassRebuildIsTheSortedBuild) {
    std::mt19937 rng(11);
    Table t = make_table(tmp.dir(), rng, 2000);
    Built ref = record_by_record(t.path, tmp.dir(), "NAME", "C30U", t.record_size);
    ASSERT_EQ(ref.code, DB_ERR_DUPLICATE);
    const char* const list[] = {"SRT", "NAME", "C30U", nullptr};
    DB3 db;
    EXPECT_EQ(db.CreatNdx(t.path.c_str(), list), DB_ERR_DUPLICATE);
    EXPECT_EQ(entries_of(tmp.path("SRT.NDX")), ref.entries);
}

// A build killed half-way leaves a marked index; a failed write leaves it
// marked too, and the open refuses it.
TEST_F(apiBuild, FailedWriteLeavesTheIndexMarked) {
    std::mt19937 rng(5);
    Table t = make_table(tmp.dir(), rng, 3000);
    std::string rec(t.record_size, ' ');
    const char* const list[] = {"SRT", "NAME", "C30", nullptr};
    {
        host::FaultHost::Scope scope;
        host::FaultHost::plan({host::bit(host::Call::write), 3, true});
        EXPECT_EQ(DBCREATNDX(t.path.c_str(), list, rec.data()), DB_ERR_IO);
    }
    EXPECT_EQ(read_file(tmp.path("SRT.NDX"))[124], 0x01);
    EXPECT_EQ(DBSOPEN(t.path.c_str(), TextList::tags({"SRT"}), DB_READ), nullptr);
    EXPECT_EQ(DBERRORNO(), DB_ERR_NDX);
}

}  // namespace
}  // namespace tabulo::test
