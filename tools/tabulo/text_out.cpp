// The three record writers. The table writer needs no second pass: column
// widths come from the field widths, capped so that wide texts and memos
// stay readable, and values longer than their column are cut with "~".
#include "text_out.h"

#include <algorithm>
#include <string_view>

#include "encoding.h"
#include "tabulo/tabulo.h"

namespace tabulo::cli {

std::string one_line(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char ch) {
        auto u = static_cast<unsigned char>(ch);
        return u < 0x20 || u == 0x7f;
    }, ' ');
    return text;
}

namespace {

constexpr int kMaxTextColumn = 40;  // widest C column shown in a table
constexpr int kMemoColumn = 30;     // memo column in a table

int shown_width(const Column& c) {
    int w = c.type == 'D' ? 10 : c.type == 'M' ? kMemoColumn : std::min(c.width, kMaxTextColumn);
    return std::max(w, static_cast<int>(display_width(c.key)));
}

// A value fitted into width characters on one line (one_line: a NUL would
// cut the printed line short, an escape would drive the terminal).
std::string fit(std::string text, size_t width) {
    text = one_line(std::move(text));
    if (display_width(text) <= width) return text;
    return std::string(display_prefix(text, width - 1)) + "~";
}

std::string pad(const std::string& text, size_t width, bool right) {
    size_t w = display_width(text);
    std::string fill(w < width ? width - w : 0, ' ');
    return right ? fill + text : text + fill;
}

class TableWriter : public RecordWriter {
public:
    TableWriter(std::FILE* out, WriterOptions o) : out_(out), opts_(o) {}
    void begin(const std::vector<Column>& cols) override {
        cols_ = cols;
        std::string head, rule;
        if (opts_.record_numbers) add(head, rule, pad("#", kRecWidth, true), kRecWidth);
        if (opts_.deletion_marks) add(head, rule, "*", 1);
        for (const Column& c : cols_) {
            size_t w = static_cast<size_t>(shown_width(c));
            add(head, rule, pad(one_line(shown(c.key)), w, c.type == 'N'), w);
        }
        std::fprintf(out_, "%s\n%s\n", trim_end(head).c_str(), rule.c_str());
    }
    void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) override {
        std::string line, unused;
        if (opts_.record_numbers) add(line, unused, pad(std::to_string(rec_no), kRecWidth, true), 0);
        if (opts_.deletion_marks) add(line, unused, deleted ? "*" : " ", 0);
        for (size_t i = 0; i < cols_.size(); ++i) {
            size_t w = static_cast<size_t>(shown_width(cols_[i]));
            add(line, unused, pad(fit(shown(values[i].text), w), w, cols_[i].type == 'N'), 0);
        }
        std::fprintf(out_, "%s\n", trim_end(line).c_str());
    }

private:
    static constexpr size_t kRecWidth = 6;
    std::string shown(const std::string& text) { return opts_.utf8_only ? valid_utf8(text, &replaced_) : text; }
    static void add(std::string& line, std::string& rule, const std::string& cell, size_t w) {
        if (!line.empty()) line += "  ";
        line += cell;
        if (w) {
            if (!rule.empty()) rule += "  ";
            rule.append(w, '-');
        }
    }
    static std::string trim_end(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::FILE* out_;
    WriterOptions opts_;
    std::vector<Column> cols_;
};

// One field a line, names right-aligned, as sqlite3 -line shows wide
// records: values whole, the lines of a memo each under the first, records
// apart by a line of their own naming them.
class VerticalWriter : public RecordWriter {
public:
    VerticalWriter(std::FILE* out, WriterOptions o) : out_(out), opts_(o) {}
    void begin(const std::vector<Column>& cols) override {
        cols_ = cols;
        name_width_ = 0;
        for (const Column& c : cols_) name_width_ = std::max(name_width_, display_width(shown(c.key)));
        first_ = true;
    }
    void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) override {
        std::string out = first_ ? "" : "\n";
        first_ = false;
        out += "-[ record " + std::to_string(rec_no) + (deleted ? ", deleted" : "") + " ]-\n";
        for (size_t i = 0; i < cols_.size(); ++i) {
            out += pad(shown(cols_[i].key), name_width_, true) + " =";
            if (!values[i].text.empty()) out += ' ';
            append_lines(out, shown(values[i].text));
        }
        std::fwrite(out.data(), 1, out.size(), out_);
    }

private:
    std::string shown(const std::string& text) { return opts_.utf8_only ? valid_utf8(text, &replaced_) : text; }
    // A value's lines, the second and later indented to the first's column;
    // other control bytes show as spaces, as in the table.
    void append_lines(std::string& out, const std::string& text) {
        std::string indent(name_width_ + 3, ' ');
        size_t start = 0;
        for (size_t end; start <= text.size(); start = end + 1) {
            end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::replace_if(line.begin(), line.end(), [](char ch) {
                auto u = static_cast<unsigned char>(ch);
                return u < 0x20 || u == 0x7f;
            }, ' ');
            out += (start ? indent : "") + line + "\n";
        }
    }
    std::FILE* out_;
    WriterOptions opts_;
    std::vector<Column> cols_;
    size_t name_width_ = 0;
    bool first_ = true;
};

// The bytes that make a CSV field quoted: the delimiter, a quote, a line end.
struct CsvSpecials {
    bool is[256] = {};
    explicit CsvSpecials(char delimiter) {
        for (char c : {delimiter, '"', '\r', '\n'}) is[static_cast<unsigned char>(c)] = true;
    }
};

// One CSV field onto line: quoted when it holds one of the specials, or
// begins or ends with a blank (which readers would trim), with its quotes
// doubled.
void append_csv_field(std::string& line, std::string_view f, const CsvSpecials& specials) {
    bool quote = !f.empty() && (f.front() == ' ' || f.back() == ' ');
    for (size_t i = 0; i < f.size() && !quote; ++i) quote = specials.is[static_cast<unsigned char>(f[i])];
    if (!quote) {
        line.append(f);
        return;
    }
    line += '"';
    for (char c : f) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// Rows are laid out in one reused line and written with one call each.
class CsvWriter : public RecordWriter {
public:
    CsvWriter(std::FILE* out, WriterOptions o) : out_(out), opts_(o), specials_(o.delimiter) {}
    void begin(const std::vector<Column>& cols) override {
        if (opts_.record_numbers) field("_record");
        if (opts_.deletion_marks) field("_deleted");
        for (const Column& c : cols) field(c.key);
        put_line();
    }
    void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) override {
        if (opts_.record_numbers) field(std::to_string(rec_no));
        if (opts_.deletion_marks) field(deleted ? "*" : "");
        for (const Value& v : values) field(v.text);
        put_line();
    }

private:
    void field(std::string_view f) {
        if (fields_++ > 0) line_ += opts_.delimiter;
        append_csv_field(line_, f, specials_);
    }
    void put_line() {
        line_ += '\n';
        std::fwrite(line_.data(), 1, line_.size(), out_);
        line_.clear();
        fields_ = 0;
    }
    std::FILE* out_;
    WriterOptions opts_;
    CsvSpecials specials_;
    std::string line_;
    size_t fields_ = 0;  // on line_ so far
};

class JsonWriter : public RecordWriter {
public:
    JsonWriter(std::FILE* out, WriterOptions o) : out_(out), opts_(o) {}
    void begin(const std::vector<Column>& cols) override {
        cols_ = cols;
        names_.clear();
        names_replaced_ = 0;
        for (const Column& c : cols_) names_.push_back(json_string(c.key, &names_replaced_) + ":");
    }
    void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) override {
        line_.assign(1, '{');
        if (opts_.record_numbers) line_.append("\"_record\":").append(std::to_string(rec_no));
        if (opts_.deletion_marks) {
            if (line_.size() > 1) line_ += ',';
            line_.append("\"_deleted\":").append(deleted ? "true" : "false");
        }
        replaced_ += names_replaced_;  // the names are in every line
        for (size_t i = 0; i < cols_.size(); ++i) {
            if (line_.size() > 1) line_ += ',';
            line_ += names_[i];
            append_json_value(line_, cols_[i], values[i], &replaced_);
        }
        line_.append("}\n");
        std::fwrite(line_.data(), 1, line_.size(), out_);
    }

private:
    std::FILE* out_;
    WriterOptions opts_;
    std::vector<Column> cols_;
    std::vector<std::string> names_;  // each column's key as a JSON member name and its colon
    size_t names_replaced_ = 0;       // bytes of the names that are no UTF-8
    std::string line_;                // reused for every record
};

// A text is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?
bool is_json_number(const std::string& s) {
    size_t i = s[0] == '-' ? 1 : 0;
    size_t digits = s.find_first_not_of("0123456789", i);
    if (digits == std::string::npos) digits = s.size();
    if (digits == i || (s[i] == '0' && digits > i + 1)) return false;
    if (digits == s.size()) return true;
    return s[digits] == '.' && digits + 1 < s.size() &&
           s.find_first_not_of("0123456789", digits + 1) == std::string::npos;
}

}  // namespace

std::unique_ptr<RecordWriter> make_writer(Format f, std::FILE* out, WriterOptions opts) {
    switch (f) {
        case Format::table: return std::make_unique<TableWriter>(out, opts);
        case Format::csv: return std::make_unique<CsvWriter>(out, opts);
        case Format::json: return std::make_unique<JsonWriter>(out, opts);
        case Format::vertical: return std::make_unique<VerticalWriter>(out, opts);
    }
    return nullptr;
}

std::string json_string(const std::string& text, size_t* replaced) {
    std::string out;
    append_json_string(out, text, replaced);
    return out;
}

void append_json_string(std::string& out, std::string_view text, size_t* replaced) {
    std::string valid;
    if (!is_utf8(text)) text = valid = valid_utf8(text, replaced);
    out += '"';
    size_t run = 0;  // the start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    out.append(text.substr(run));
    out += '"';
}

std::string json_value(const Column& col, const Value& v, size_t* replaced) {
    std::string out;
    append_json_value(out, col, v, replaced);
    return out;
}

void append_json_value(std::string& out, const Column& col, const Value& v, size_t* replaced) {
    if (v.blank) {
        out += "null";
        return;
    }
    switch (col.type) {
        case 'N': out += is_json_number(v.text) ? std::string_view(v.text) : std::string_view("null"); return;
        case 'L': out += v.text == "T" ? "true" : v.text == "F" ? "false" : "null"; return;
        case 'D': {
            char stored[9];  // a date that is no day of the calendar is null, as in SQL
            if (DBDATETEXT(v.text.c_str(), stored) != DB_VALUE_TAKEN) {
                out += "null";
                return;
            }
            append_json_string(out, v.text, replaced);
            return;
        }
        default: append_json_string(out, v.text, replaced);
    }
}

}  // namespace tabulo::cli
