// The table of values as text (value_cases.tsv) that the library's value
// calls, the tool and the package must all answer the same way.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace tabulo::test {

struct ValueCase {
    std::string type;     // N5.2, D, L, C5, ...
    std::string text;     // the value as written
    std::string stored;   // the field's bytes when taken (cut or not)
    bool cut = false;     // taken only when cutting is asked for
    std::string refused;  // the outcome's name (NOT_NUMBER, ...), empty when taken
    int line = 0;
};

inline std::vector<ValueCase> value_cases() {
    std::ifstream in(TABULO_SOURCE_DIR "/tests/values/value_cases.tsv");
    std::vector<ValueCase> cases;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ValueCase c{line.substr(0, a), line.substr(a + 1, b - a - 1), "", false, "", n};
        std::string result = line.substr(b + 1);
        c.cut = result.starts_with("cut|");
        if (c.cut) result.erase(0, 3);
        if (result.size() >= 2 && result.front() == '|' && result.back() == '|')
            c.stored = result.substr(1, result.size() - 2);
        else
            c.refused = result;
        cases.push_back(c);
    }
    return cases;
}

// The field name a type's cases use: N5.2 is N5_2.
inline std::string case_field(const std::string& type) {
    std::string name = type;
    for (char& ch : name)
        if (ch == '.') ch = '_';
    return name;
}

// The types of the cases, in their first order.
inline std::vector<std::string> case_types(const std::vector<ValueCase>& cases) {
    std::vector<std::string> types;
    for (const ValueCase& c : cases) {
        bool seen = false;
        for (const std::string& t : types) seen = seen || t == c.type;
        if (!seen) types.push_back(c.type);
    }
    return types;
}

}  // namespace tabulo::test
