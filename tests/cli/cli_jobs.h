// What the tests of the commands that change and convert tables share: a
// table of people made through the library (memos of every size, some set
// twice, some records deleted), and python3-dbfread's reading of a table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli_run.h"
#include "interop/peers.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {

// A memo of n bytes that tells where it is cut: lines of letters.
inline std::string memo_text(size_t n, char first) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 64 == 63 ? '\n' : first + static_cast<char>(i % 26));
    return s;
}

// PEOPLE: ID C6, NAME C12, AMOUNT N9.2, BORN D, ACTIVE L, NOTE M, with the
// unique index ID and the index NAME. Record i (from 1) has the ID P%05d;
// every third record is deleted, every fifth has its memo set twice (the
// first copy left behind in the memo file), every seventh has none.
inline void make_people(const std::string& table, int n) {
    const char* fields[] = {"ID", "C6", "NAME", "C12", "AMOUNT", "N9.2", "BORN", "D", "ACTIVE", "L", "NOTE", "M",
                            nullptr};
    const char* keys[] = {"ID", "ID", "C6U", "NAME", "NAME", "C12", nullptr};
    dBASE3* db = DBCREAT(table.c_str(), fields, keys);
    ASSERT_NE(db, nullptr) << DBERRORNO();
    std::string rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    for (int i = 1; i <= n; ++i) {
        std::fill(rec.begin(), rec.end(), ' ');
        char id[16], born[16];
        std::snprintf(id, sizeof id, "P%05d", i);
        std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + i % 60, 1 + i % 12, 1 + i % 28);
        std::string name = std::string("Name") + static_cast<char>('A' + i % 26) + std::to_string(i % 97);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "ID", id), 0);
        ASSERT_EQ(DBSETDATA(db, rec.data(), "NAME", name.c_str()), 0);
        ASSERT_EQ(DBSETNUMDATA(db, rec.data(), "AMOUNT", (i % 2 ? -1 : 1) * i * 1.25), 0);
        if (i % 11) {
            ASSERT_EQ(DBSETDATA(db, rec.data(), "BORN", born), 0);
        }
        ASSERT_EQ(DBSETDATA(db, rec.data(), "ACTIVE", i % 4 ? "T" : "F"), 0);
        if (i % 7) {
            ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTE", memo_text(static_cast<size_t>(i * 37 % 5000), 'a').c_str()), 0);
        }
        ASSERT_EQ(DBWRITE(db, rec.data()), 0);
    }
    for (int i = 1; i <= n; ++i) {
        if (i % 5 && i % 3) continue;
        ASSERT_EQ(DBREADREC(db, i, rec.data()), 0);
        if (i % 5 == 0 && i % 7) {
            ASSERT_EQ(DBSETDATA(db, rec.data(), "NOTE", memo_text(static_cast<size_t>(i * 53 % 3000), 'A').c_str()), 0);
            ASSERT_EQ(DBMODIFY(db, rec.data()), 0);
        }
        if (i % 3 == 0) {
            ASSERT_EQ(DBDELETE(db, rec.data()), 0);
        }
    }
    DBCLOSE(db);
}

inline bool have_dbfread() { return have_python_module("dbfread"); }

// python3-dbfread's reading of a table: its live records (or, deleted, its
// records marked deleted) one JSON line each, memo texts included.
inline std::string dbfread_records(const std::string& table, bool deleted = false) {
    int status = 0;
    std::string out = run("/usr/bin/python3 " TABULO_CLI_TESTS "/read_live.py '" + table + "'" +
                              (deleted ? " --deleted" : "") + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The files of a directory whose names begin with '~': scratch files.
inline std::vector<std::string> scratch_files_in(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("~", 0) == 0) found.push_back(e.path().filename().string());
    return found;
}

}  // namespace tabulo::test
