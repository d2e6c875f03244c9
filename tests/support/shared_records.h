// What the shared-mode tests write and check: a table of writers' records
// whose SUM field and memo follow from their ID and VAL, so that a reader
// that meets a record of two states, or another record's memo, can tell.
#pragma once

#include <cstdio>
#include <string>

#include "tabulo/tabulo.h"

namespace tabulo::test {

// ID C8 (unique index IDS), GRP C3 (index GRPS), VAL, SUM, NOTES.
inline const char* const kWritersFields[] = {"ID", "C8", "GRP", "C3", "VAL", "N6", "SUM", "C8", "NOTES", "M", nullptr};
inline const char* const kWritersIndexes[] = {"IDS", "ID", "C8U", "GRPS", "GRP", "C3", nullptr, nullptr, nullptr};

// Record i of a writer: W07R0042.
inline std::string id_of(int writer, int i) {
    char id[32];
    std::snprintf(id, sizeof id, "W%02dR%04d", writer % 100, i % 10000);
    return id;
}

// What SUM must say for an ID and VAL (a hash of both).
inline std::string sum_of(const std::string& id, int val) {
    unsigned h = 2166136261u;
    for (char c : id + "/" + std::to_string(val)) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char out[16];
    std::snprintf(out, sizeof out, "%08X", h);
    return out;
}

// What the memo of an ID and VAL must say: base + VAL * step bytes after
// them, so that memos of several lengths take several blocks.
inline std::string memo_of(const std::string& id, int val, int base, int step) {
    return id + ":" + std::to_string(val) + ":" + std::string(static_cast<size_t>(base + val * step), 'a' + val % 26);
}

// A field's text without its padding, "?" when it cannot be read.
inline std::string field(dBASE3* db, const char* rec, const char* name) {
    char data[TABULO_FIELD_TEXT_MAX];
    if (DBGETDATA(db, rec, name, data) != 0) return "?";
    std::string s(data);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

}  // namespace tabulo::test
