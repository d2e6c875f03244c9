// What the read tests compare: a value and a record's values as text (the
// bytes of each text included, so that two reads or decodings compare as
// strings), a table's counts, and the real tables of every version and
// their opening.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "real_files.h"
#include "tabulo/tabulo.h"

namespace tabulo::test {

// The real tables, one or more of every version and code page there is a file of.
inline constexpr const char* kRealTablesOfEveryVersion[] = {
    "cp1251.dbf",   "dbase_03.dbf", "dbase_30.dbf", "dbase_31.dbf", "dbase_32.dbf",          "dbase_83.dbf",
    "dbase_8b.dbf", "dbase_8c.dbf", "dbase_f5.dbf", "dbase_02.dbf", "mazovia.dbf", "foxprodb/contacts.dbf",
    "foxprodb/types.dbf"};

// A value as text, its bytes included.
inline std::string show(const TABULO_VALUE& v) {
    char head[96];
    std::snprintf(head, sizeof head, "%d/%d/%d/%lld/%.17g/", v.kind, v.note, static_cast<int>(v.millis),
                  static_cast<long long>(v.integer), v.real);
    std::string s = head;
    if (v.length > 0) s.append(v.text, static_cast<size_t>(v.length));
    return s;
}

// A record's flag and its count values, each shown.
inline std::string show_record(char flag, const TABULO_VALUE* values, size_t count) {
    std::string line(1, flag);
    for (size_t i = 0; i < count; ++i) line += "|" + show(values[i]);
    return line;
}

inline std::string real_path(const char* name) { return std::string(fixtures_real()) + "/" + name; }

// The real table name opened for reading; null with *code set when refused.
inline TABULO_TABLE* open_real(const char* name, int16_t* code) { return DBROPEN(real_path(name).c_str(), code); }

inline TABULO_TABLE_INFO info_of(TABULO_TABLE* t) {
    TABULO_TABLE_INFO info{};
    DBRINFO(t, &info);
    return info;
}

}  // namespace tabulo::test
