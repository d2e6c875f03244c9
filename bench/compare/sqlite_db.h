// The SQLite connection both comparisons drive: opened with synchronous=OFF
// (no library in the comparison syncs to the disk), statements run or
// prepared with their failures told through fail(); and the table t(name,
// amount, born, active) they create and read.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace bench {

inline constexpr const char* kSqliteCreate = "CREATE TABLE t(name TEXT, amount REAL, born TEXT, active TEXT)";
inline constexpr const char* kSqliteIndex = "CREATE INDEX ix_name ON t(name)";

struct SqliteDb {
    sqlite3* db = nullptr;
    ~SqliteDb() {
        if (db) sqlite3_close(db);
    }
    // busy, when given, is called while another connection holds the lock.
    bool open(const std::string& file, int (*busy)(void*, int) = nullptr) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return fail("sqlite3_open %s", file.c_str());
        if (busy) sqlite3_busy_handler(db, busy, nullptr);
        return exec("PRAGMA synchronous=OFF");
    }
    bool exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        fail("%s: %s", sql, msg ? msg : "?");
        sqlite3_free(msg);
        return false;
    }
    // The statement, or null (the failure told).
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail("prepare %s: %s", sql, sqlite3_errmsg(db));
        return st;
    }
    bool close() {
        int rc = sqlite3_close(db);
        db = nullptr;
        return rc == SQLITE_OK ? true : fail("sqlite3_close %d", rc);
    }
};

// Every column of the current row as text; false when its name is not want.
inline bool sqlite_row(sqlite3_stmt* st, const char* want) {
    const unsigned char* n = sqlite3_column_text(st, 0);
    for (int k = 1; k < 4; ++k) sqlite3_column_text(st, k);
    return n && (!want || std::strcmp(reinterpret_cast<const char*>(n), want) == 0);
}

}  // namespace bench
