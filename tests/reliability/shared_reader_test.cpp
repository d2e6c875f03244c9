// The reader (DBROPEN, DBRREADMANY, DBRINFO) beside a writer of another
// process in the shared mode: appends, records changed in place, and
// transactions changing two records together or appending records they
// roll back. Every record the reader counts is whole and written (none of
// a rolled-back transaction), each batch shows a transaction whole or not
// at all, and the count grows with the writer's appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tabulo/tabulo.h"
#include "shared_records.h"
#include "tempdir.h"
#include "worker_processes.h"

namespace tabulo {
namespace {

using test::sum_of;

class SharedReader : public test::TempDirTest {};

constexpr int kAppends = 10000;
const char* const kFields[] = {"ID", "C8", "VAL", "N6", "SUM", "C8", "PAD", "C200", nullptr};

// The padding a version of a record carries over its whole width, so that
// a record half rewritten shows.
std::string pad_of(const std::string& sum) { return std::string(200, sum[7]); }

std::string id_of(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "%08d", n);
    return id;
}

int16_t put(dBASE3* db, std::vector<char>& rec, const std::string& id, int val) {
    const std::string sum = sum_of(id, val);
    if (int16_t rc = DBSETDATA(db, rec.data(), "ID", id.c_str())) return rc;
    if (int16_t rc = DBSETNUMDATA(db, rec.data(), "VAL", val)) return rc;
    if (int16_t rc = DBSETDATA(db, rec.data(), "SUM", sum.c_str())) return rc;
    return DBSETDATA(db, rec.data(), "PAD", pad_of(sum).c_str());
}

// The writer: appends record n as ID n, raises the values of an older pair
// of records in a transaction every fourth append, and every 700th appends 1,500 records
// in a transaction it rolls back (they go past the count, where the
// reader must not count them). Exit status 0 when every call answered 0.
int write_work(const std::string& table) {
    dBASE3* db = DBSOPEN(table.c_str(), nullptr, DB_OPEN_SHARED);
    if (!db) return 2;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    for (int n = 1; n <= kAppends; ++n) {
        if (n % 700 == 0) {
            if (DBBEGIN(db) != 0) return 3;
            for (int r = 0; r < 1500; ++r)
                if (put(db, rec, "ROLLED", r) != 0 || DBWRITE(db, rec.data()) != 0) return 4;
            if (DBROLLBACK(db) != 0) return 5;
        }
        std::fill(rec.begin(), rec.end(), ' ');
        if (put(db, rec, id_of(n), 0) != 0 || DBWRITE(db, rec.data()) != 0) return 6;
        // Records 2m - 1 and 2m change together, in one transaction: a
        // reader sees both values raised or neither.
        if (n % 4 == 0) {
            const int m = n / 4;
            if (DBBEGIN(db) != 0) return 7;
            for (int older : {2 * m - 1, 2 * m}) {
                char val[16];
                if (DBREADREC(db, older, rec.data()) != 0 || DBGETDATA(db, rec.data(), "VAL", val) != 0) return 8;
                if (put(db, rec, id_of(older), std::atoi(val) + 1) != 0 || DBREWRITE(db, rec.data()) != 0) return 9;
            }
            if (DBCOMMIT(db) != 0) return 10;
        }
    }
    DBCLOSE(db);
    return 0;
}

const bool kWriter = test::add_worker("reader-beside", write_work);

std::string text_of(const TABULO_VALUE& v) {
    std::string s(v.text ? v.text : "", v.text ? static_cast<size_t>(v.length) : 0);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One pass of the reader over the table: "" when every counted record was
// whole and written (and, with pairs, each pair a transaction changed
// together read in one state); *counted gets the count it ended with.
std::string read_pass(TABULO_TABLE* t, int32_t* counted, bool pairs) {
    constexpr int32_t kBatch = 512;
    std::vector<TABULO_VALUE> v(static_cast<size_t>(kBatch) * 4);
    std::vector<char> flags(kBatch);
    for (int32_t first = 1;;) {
        int32_t k = DBRREADMANY(t, first, kBatch, v.data(), 4, flags.data());
        if (k < 0) return "read failed: " + std::to_string(k);
        TABULO_TABLE_INFO info;
        if (DBRINFO(t, &info) != 0) return "no info";
        *counted = info.records;
        if (info.records > kAppends) return "a count of " + std::to_string(info.records);
        int pair_val = -1;
        for (int32_t r = 0; r < k && first + r <= info.records; ++r) {
            const TABULO_VALUE* f = &v[static_cast<size_t>(r) * 4];
            const std::string id = text_of(f[0]), sum = text_of(f[2]);
            if (id != id_of(first + r)) return "record " + std::to_string(first + r) + " is " + id;
            const int val = f[1].kind == TABULO_KIND_INTEGER ? static_cast<int>(f[1].integer) : static_cast<int>(f[1].real);
            if (sum != sum_of(id, val) || text_of(f[3]) != pad_of(sum))
                return "record " + id + " of two states";
            // The second of a pair read in the same batch as the first.
            if (pairs && (first + r) % 2 == 0 && r > 0 && val != pair_val) return "records of " + id + "'s pair of two states (" + std::to_string(pair_val) + ", " + std::to_string(val) + ")";
            pair_val = val;
        }
        if (k == 0 || first + k > info.records) {
            // One record alone too, the pair of the last counted one.
            if (info.records < 2) return "";
            const int32_t n = info.records - info.records % 2;
            TABULO_VALUE one[4];
            for (int32_t m : {n - 1, n}) {
                if (DBRREAD(t, m, one, 4, nullptr) != 0) return "DBRREAD failed";
                const std::string id = text_of(one[0]), sum = text_of(one[2]);
                const int val = one[1].kind == TABULO_KIND_INTEGER ? static_cast<int>(one[1].integer) : static_cast<int>(one[1].real);
                if (id != id_of(m)) return "DBRREAD of " + std::to_string(m) + " gave " + id;
                if (sum != sum_of(id, val) || text_of(one[3]) != pad_of(sum)) return "DBRREAD of " + id + " of two states";
            }
            return "";
        }
        first += k;
    }
}

// A pass of the reader over the table, with the writer beside it, until
// the writer is done.
void read_beside_writer(const std::string& dir, bool pairs) {
    const std::string table = dir + "READ";
    dBASE3* made = DBCREAT(table.c_str(), kFields, nullptr);
    ASSERT_NE(made, nullptr);
    DBCLOSE(made);
    int16_t code = 0;
    TABULO_TABLE* t = DBROPEN(table.c_str(), &code);
    ASSERT_NE(t, nullptr) << code;
    test::Child writer = test::spawn("reader-beside", table);
    ASSERT_TRUE(writer.started());
    int passes = 0;
    int32_t counted = 0, most = 0;
    std::string problem;
    for (bool done = false; problem.empty();) {
        done = test::ended(writer);
        problem = read_pass(t, &counted, pairs);
        ++passes;
        EXPECT_GE(counted, most) << "the count never falls";
        most = counted;
        if (done) break;
    }
    EXPECT_EQ(problem, "") << "pass " << passes;
    EXPECT_EQ(test::wait(writer), 0) << "the writer";
    EXPECT_EQ(counted, kAppends) << "the reader picked up every append";
    EXPECT_GT(passes, 2);
    DBRCLOSE(t);
}

TEST_F(SharedReader, ABatchedReaderCountsOnlyWholeWrittenRecords) { read_beside_writer(path(""), false); }

// The same, each batch also holding both records of a pair a transaction
// changed together in one state. A batch the table's end as first measured
// cut short must end there: read on in the next step, its later records were
// of a later state than its first ones (one of a pair raised, the other not).
TEST_F(SharedReader, ABatchShowsATransactionWholeOrNotAtAll) { read_beside_writer(path(""), true); }

}  // namespace
}  // namespace tabulo
