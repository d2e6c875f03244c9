// import --create: the fields of a new table from a CSV file, the names
// from its header row and each type from the values below it: numbers as N
// wide enough for all of them, dates as D, logical words as L, texts as C
// of their longest (in the table's code page), longer ones as M.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "csv_io.h"
#include "definitions.h"
#include "encoding.h"
#include "import.h"
#include "report.h"

namespace tabulo::cli {
namespace {

constexpr size_t kCharMax = 254;
constexpr size_t kNumberMax = 20;

// What the values of one column have been so far.
struct Seen {
    bool number = true, date = true, logical = true, any = false;
    size_t whole = 1, decimals = 0;  // digits before the point (a sign counted), after it
    size_t bytes = 1;                // longest text in the code page
};

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A value that import's checks take for a field of the type, tried with a
// column of that type's widest shape.
bool fits(char type, const std::string& v, Converter& conv) {
    Column c{"", "", type, type == 'N' ? static_cast<int>(kNumberMax) : 8, type == 'N' ? 8 : 0, 1};
    return prepare(c, v, conv, "").kind == Prepared::set;
}

void see(Seen& s, const std::string& value, Converter& conv) {
    std::string v = trimmed(value);
    if (v.empty()) return;
    s.any = true;
    std::string text;
    conv.convert(value, text);
    s.bytes = std::max(s.bytes, text.size());
    bool plain_number = v.find_first_not_of("-.0123456789") == std::string::npos;
    s.number = s.number && plain_number && fits('N', v, conv);
    if (s.number) {
        size_t dot = v.find('.');
        s.whole = std::max(s.whole, dot == std::string::npos ? v.size() : dot);
        s.decimals = std::max(s.decimals, dot == std::string::npos ? 0 : v.size() - dot - 1);
    }
    s.date = s.date && fits('D', v, conv);
    s.logical = s.logical && !plain_number && fits('L', v, conv);
}

std::string type_of(const Seen& s) {
    if (s.any && s.number && s.whole + (s.decimals ? s.decimals + 1 : 0) <= kNumberMax) {
        size_t width = std::max<size_t>(s.whole + (s.decimals ? s.decimals + 1 : 0), s.decimals ? s.decimals + 2 : 1);
        return "N" + std::to_string(width) + (s.decimals ? "." + std::to_string(s.decimals) : "");
    }
    if (s.any && s.date) return "D";
    if (s.any && s.logical) return "L";
    if (s.bytes > kCharMax) return "M";
    return "C" + std::to_string(s.bytes);
}

}  // namespace

// The field definitions of a new table for the CSV file of o (read once
// here, before the import reads it again).
std::vector<std::string> fields_from_csv(const ImportOptions& o) {
    if (o.csv == "-") throw UsageError("--create reads the CSV file twice: name a file, not standard input");
    std::FILE* in = std::fopen(o.csv.c_str(), "rb");
    if (!in) throw Failure(o.csv, std::strerror(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    Converter conv(o.encoding, Converter::Direction::from_utf8);
    CsvReader reader(in, o.delimiter);
    Row row;
    long line = 0;
    std::string problem;
    if (!reader.next(row, line, problem) || !problem.empty())
        throw Failure(o.csv, "no header row naming the fields" + (problem.empty() ? "" : ": " + problem));
    std::vector<std::string> names;
    for (const std::string& n : row) names.push_back(trimmed(n));
    std::vector<Seen> seen(names.size());
    while (reader.next(row, line, problem))
        for (size_t i = 0; problem.empty() && i < row.size() && i < seen.size(); ++i) see(seen[i], row[i], conv);
    std::vector<std::string> fields;
    for (size_t i = 0; i < names.size(); ++i) fields.push_back(names[i] + ":" + type_of(seen[i]));
    return fields;
}

}  // namespace tabulo::cli
