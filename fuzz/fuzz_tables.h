// The valid tables the index and memo targets (and the seed maker) use.
#pragma once

#include <string>
#include <vector>

#include "fuzz_support.h"

namespace tabulo::fuzz {

constexpr int kRecords = 40;

inline std::string name_of(int i) {
    static const char* const words[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FLINT", "GRANT"};
    return std::string(words[i % 7]) + std::to_string(i % 13);  // duplicates on purpose
}

// B.DBF: NAME C20, QTY N6, 40 records; no index.
inline void make_index_table() {
    const char* const fields[] = {"NAME", "C20", "QTY", "N6", nullptr};
    const char* const none[] = {nullptr};
    dBASE3* db = DBCREAT(file("B.DBF").c_str(), fields, none);
    if (!db) std::abort();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    for (int i = 0; i < kRecords; ++i) {
        DBSETDATA(db, rec.data(), "NAME", name_of(i).c_str());
        DBSETNUMDATA(db, rec.data(), "QTY", (i * 37) % 101);
        DBWRITE(db, rec.data());
    }
    DBCLOSE(db);
}

// M.DBF + M.DBT: NAME C10, NOTES M; the NOTES fields name blocks given as
// text, so a fuzzed memo file is read at many places.
inline void make_memo_table() {
    const char* const fields[] = {"NAME", "C10", "NOTES", "M", nullptr};
    const char* const none[] = {nullptr};
    dBASE3* db = DBCREAT(file("M.DBF").c_str(), fields, none);
    if (!db) std::abort();
    std::vector<char> rec(static_cast<size_t>(DBRECLEN(db)), ' ');
    const char* const blocks[] = {"         1", "         2", "         3", "         5", "         8",
                                  "       100", "          ", "         0", "        -1", "2147483647"};
    for (const char* b : blocks) {
        DBSETDATA(db, rec.data(), "NAME", "MEMO");
        std::memcpy(rec.data() + 11, b, 10);  // NOTES follows the flag and NAME
        DBWRITE(db, rec.data());
    }
    DBCLOSE(db);
}

}  // namespace tabulo::fuzz
