// The shared table of the tests with several writers, processes or threads:
// a table of kRecords records with a unique and a plain index, and the
// worker that locks, re-reads, increments and stores random records.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "consistency.h"
#include "tabulo/tabulo.h"
#include "table/dbf.h"

namespace tabulo {

const char* const kFields[] = {"ID", "C6", "NAME", "C12", "QTY", "N8", nullptr};
const char* const kIndexes[] = {"IDS", "ID", "C6U", "NAMES", "NAME", "C12", nullptr, nullptr, nullptr};
inline constexpr int kRecords = 50;

inline std::string id_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "R%05d", i);
    return buf;
}

// Record number n (1-based) of the table and of those who append to it, as
// a record image of db.
inline std::vector<char> record_of(dBASE3* db, int n) {
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    DBSETDATA(db, rec.data(), "ID", id_of(n - 1).c_str());
    DBSETDATA(db, rec.data(), "NAME", ("N" + std::to_string((n - 1) % 7)).c_str());
    DBSETNUMDATA(db, rec.data(), "QTY", 0);
    return rec;
}

inline void fill_table(const std::string& table) {
    dBASE3* db = DBCREAT(table.c_str(), kFields, kIndexes);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    for (int n = 1; n <= kRecords; ++n) {
        std::vector<char> rec = record_of(db, n);
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    DBCLOSE(db);
}

// One worker: lock a random record, read it afresh, add one to QTY, store it,
// unlock. The worker with number 0 also renames records (an index change),
// which only it does, since processes share no index cache.
inline int worker(const std::string& table, int number, int iterations) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE | DB_DENY_NONE);
    if (!db) return 10;
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    std::mt19937 rng(static_cast<unsigned>(1234 + number));
    int done = 0;
    for (int it = 0; it < iterations; ++it) {
        char key[32];
        std::snprintf(key, sizeof key, "%s", id_of(static_cast<int>(rng() % kRecords)).c_str());
        if (DBREADIDX(db, "IDS", key, rec.data()) != 0) return 11;
        int tries = 0;
        while (DBLOCK(db) != 0) {
            if (++tries > 200000) return 12;
            usleep(50);
        }
        // Read the locked record again: another process may have changed it.
        if (_dbf_get(db->dbf, db->rec_no, rec.data()) != 0) return 13;
        char qty[16];
        DBGETDATA(db, rec.data(), "QTY", qty);
        DBSETNUMDATA(db, rec.data(), "QTY", std::atoi(qty) + 1);
        int16_t r;
        if (number == 0 && it % 3 == 0) {
            DBSETDATA(db, rec.data(), "NAME", ("M" + std::to_string(it % 11)).c_str());
            r = DBMODIFY(db, rec.data());
        } else {
            r = DBREWRITE(db, rec.data());
        }
        if (r != 0) return 14;
        if (DBUNLOCK(db) != 0) return 15;
        ++done;
    }
    DBCLOSE(db);
    return done == iterations ? 0 : 16;
}

// After the workers: the increments add up (no lock failed to exclude) and
// both indexes are sound and hold exactly their records' keys.
inline void expect_every_increment(const std::string& table, long increments) {
    dBASE3* db = DBSOPEN(table.c_str(), kIndexes, DB_READWRITE);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->dbf->h.number_of_record, kRecords);
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)));
    long total = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
        ASSERT_EQ(_dbf_get(db->dbf, n, rec.data()), 0);
        char qty[16];
        DBGETDATA(db, rec.data(), "QTY", qty);
        total += std::atol(qty);
    }
    EXPECT_EQ(total, increments) << "an increment was lost: a lock did not exclude";
    for (int k = 0; k < db->key_su; ++k) {
        NDX* ndx = db->ip[k].ndx;
        EXPECT_TRUE(test::index_sound(ndx, kRecords)) << db->ip[k].name;
        EXPECT_EQ(test::by_key_and_record(test::index_entries(ndx)), test::expected_entries(db->dbf, ndx))
            << db->ip[k].name;
    }
    DBCLOSE(db);
}

}  // namespace tabulo
