// Output of records in four forms: an aligned text table for people, one
// field a line for wide records, CSV with a header row, and JSON Lines (one
// object per record) for programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulo::cli {

struct Column {
    std::string name;  // field name as stored
    std::string key;   // the name output and --fields use: name, with _2, _3 ... for a name met before
    char type;         // C, N, D, L, M, or another letter from elsewhere
    int width;         // width in the record
    int decimals;      // N only
    int offset;        // position in the record, the deletion flag being 0
};

// A field's value as the tool shows it: texts trimmed, numbers without
// padding, dates as YYYY-MM-DD, logicals T or F; empty when the field is
// blank.
struct Value {
    std::string text;
    bool blank = true;
};

// vertical: one field a line, for records too wide for a row.
enum class Format { table, csv, json, vertical };

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    virtual void begin(const std::vector<Column>& cols) = 0;
    virtual void record(int32_t rec_no, bool deleted, const std::vector<Value>& values) = 0;
    virtual void end() {}
    // Byte sequences that were no UTF-8 and went out as U+FFFD.
    size_t replaced() const { return replaced_; }

protected:
    size_t replaced_ = 0;
};

struct WriterOptions {
    bool record_numbers = false;  // a record-number column / "_record" member
    bool deletion_marks = false;  // a deletion column / "_deleted" member
    bool utf8_only = false;       // the table writer replaces what is no UTF-8 (JSON always does)
    char delimiter = ',';         // between CSV fields
};

std::unique_ptr<RecordWriter> make_writer(Format f, std::FILE* out, WriterOptions opts);

// Text as it may reach a terminal on one line: control bytes (line ends,
// tabs, NUL, ESC, DEL) as spaces. The aligned table shows values, field
// names and keys so, and messages show the names and keys they quote so.
std::string one_line(std::string text);

// A JSON string literal for text, always valid UTF-8: byte sequences that
// are no UTF-8 become U+FFFD, counted in *replaced when given.
std::string json_string(const std::string& text, size_t* replaced = nullptr);
// The value as a JSON literal of its column's type: a number for N, true or
// false for L, null when blank or not readable as its type, else a string.
std::string json_value(const Column& col, const Value& v, size_t* replaced = nullptr);
// The same two onto out, for writers that lay out a line at a time.
void append_json_string(std::string& out, std::string_view text, size_t* replaced = nullptr);
void append_json_value(std::string& out, const Column& col, const Value& v, size_t* replaced = nullptr);

}  // namespace tabulo::cli
