// import --create: the fields of a new table from a CSV file, the names
// from its header row and each type from the values below it (or from
// --types): numbers as N wide enough for all of them, dates as D, logical
// words as L, texts as C of their longest (in the table's code page),
// longer ones as M. A value a field would not give back as written (a
// number's leading zeros, sign or blanks; yes/no unless --logicals) keeps
// its column text.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <strings.h>

#include "commands.h"
#include "csv_io.h"
#include "definitions.h"
#include "encoding.h"
#include "import.h"
#include "report.h"

namespace tabulo::cli {
namespace {

// Whether the library takes a field of the type, width and decimals.
bool taken(char type, size_t width, size_t decimals) {
    auto clamp = [](size_t n) { return static_cast<int32_t>(std::min<size_t>(n, 99999)); };
    return DBFIELDCHECK(nullptr, type, clamp(width), clamp(decimals), nullptr, 0) > 0;
}

// The widest field of the type the library takes (C and N).
int widest(char type) {
    int width = 0;
    while (width < 65535 && taken(type, static_cast<size_t>(width) + 1, 0)) ++width;
    return width;
}

// What the values of one column have been so far.
struct Seen {
    bool number = true, date = true, logical = true, any = false;
    size_t whole = 1, decimals = 0;  // digits before the point (a sign counted), after it
    size_t bytes = 1;                // longest text in the code page
};

// Whether the text is made of sign, point and digit characters only.
bool plain_number(std::string_view v) {
    for (char c : v)
        if (c != '-' && c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

// Whether an N field gives the number back as written: no blanks around
// (raw is the value untrimmed), no zero leading a digit ("0507121"), no
// minus on a zero.
bool kept_as_number(std::string_view raw, std::string_view v) {
    if (raw.size() != v.size()) return false;
    std::string_view digits = !v.empty() && v[0] == '-' ? v.substr(1) : v;
    if (digits.size() > 1 && digits[0] == '0' && digits[1] != '.') return false;
    if (digits.size() < v.size() && digits.find_first_not_of("0.") == std::string_view::npos) return false;
    return true;
}

// The logical words a column may hold without --logicals: T/F and the words
// that can mean nothing else.
bool logical_letter(std::string_view v) {
    static const char* const kWords[] = {"T", "F", "TRUE", "FALSE", ".T.", ".F."};
    for (const char* w : kWords)
        if (v.size() == std::strlen(w) && strncasecmp(v.data(), w, v.size()) == 0) return true;
    return false;
}

// What one column's values are tried with: import's checks for each type,
// on a field of that type's widest shape, into buffers reused from value to
// value.
class Trial {
public:
    explicit Trial(Converter& conv) : conv_(conv) {}
    bool fits(char type, std::string_view v) {
        const Column& c = type == 'N' ? number_ : type == 'D' ? date_ : logical_;
        prepare(c, v, conv_, "", out_);
        return out_.kind == Prepared::set;
    }
    // Bytes of the text in the table's code page.
    size_t bytes(std::string_view v) {
        conv_.convert(v, text_);
        return text_.size();
    }

private:
    Converter& conv_;
    const Column number_{"", "", 'N', widest('N'), 8, 1};
    const Column date_{"", "", 'D', 8, 0, 1};
    const Column logical_{"", "", 'L', 8, 0, 1};
    Prepared out_;
    std::string text_;
};

void see(Seen& s, const std::string& value, Trial& trial, bool logicals) {
    std::string_view v = trim_blanks(value);
    if (v.empty()) return;
    s.any = true;
    s.bytes = std::max(s.bytes, trial.bytes(value));
    bool plain = plain_number(v);
    s.number = s.number && plain && kept_as_number(value, v) && trial.fits('N', v);
    if (s.number) {
        size_t dot = v.find('.');
        s.whole = std::max(s.whole, dot == std::string_view::npos ? v.size() : dot);
        s.decimals = std::max(s.decimals, dot == std::string_view::npos ? 0 : v.size() - dot - 1);
    }
    s.date = s.date && trial.fits('D', v);
    s.logical = s.logical && !plain && (logicals || logical_letter(v)) && trial.fits('L', v);
}

std::string text_type(const Seen& s) { return taken('C', s.bytes, 0) ? "C" + std::to_string(s.bytes) : "M"; }

std::string type_of(const Seen& s) {
    size_t width = std::max<size_t>(s.whole + (s.decimals ? s.decimals + 1 : 0), s.decimals ? s.decimals + 2 : 1);
    if (s.any && s.number && taken('N', width, s.decimals))
        return "N" + std::to_string(width) + (s.decimals ? "." + std::to_string(s.decimals) : "");
    if (s.any && s.date) return "D";
    if (s.any && s.logical) return "L";
    return text_type(s);
}

// --types NAME:TYPE,...: the type given for each name, every name a field
// of the header row.
std::map<std::string, std::string> given_types(const std::string& list, const std::vector<std::string>& names) {
    std::map<std::string, std::string> given;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = std::min(list.find(',', at), list.size());
        std::string item = list.substr(at, comma - at);
        size_t colon = item.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == item.size())
            throw UsageError("--types: \"" + item + "\" is not NAME:TYPE (such as AMOUNT:N10.2)");
        std::string name = item.substr(0, colon);
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw UsageError("--types: the CSV's header row names no field " + name);
        given[name] = item.substr(colon + 1);
        at = comma + 1;
    }
    return given;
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
    Trial trial(conv);
    CsvReader reader(in, o.delimiter);
    Row row;
    long line = 0;
    std::string problem;
    if (!reader.next(row, line, problem) || !problem.empty())
        throw Failure(o.csv, "no header row naming the fields" + (problem.empty() ? "" : ": " + problem));
    std::vector<std::string> names;
    for (const std::string& n : row) names.emplace_back(trim_blanks(n));
    std::map<std::string, std::string> given = given_types(o.types, names);
    std::vector<Seen> seen(names.size());
    std::error_code ec;
    auto size = static_cast<int64_t>(std::filesystem::file_size(o.csv, ec));
    Progress progress("reading the types of " + o.csv, ec ? 0 : size, Progress::Unit::bytes);
    while (reader.next(row, line, problem)) {
        for (size_t i = 0; problem.empty() && i < row.size() && i < seen.size(); ++i)
            see(seen[i], row[i], trial, o.logicals);
        progress.update(reader.consumed());
    }
    std::vector<std::string> fields;
    for (size_t i = 0; i < names.size(); ++i) {
        auto g = given.find(names[i]);
        std::string type = g != given.end() ? g->second : o.no_inference ? text_type(seen[i]) : type_of(seen[i]);
        fields.push_back(names[i] + ":" + type);
    }
    return fields;
}

}  // namespace tabulo::cli
