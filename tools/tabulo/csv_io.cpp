// The CSV reader over libcsv. The reader feeds libcsv one line
// at a time, so it knows on which line each row began; blank lines between
// rows are passed over, as libcsv does.
#include "csv_io.h"

#include <cstring>
#include <stdexcept>

namespace tabulo::cli {
namespace {

// Blanks around unquoted fields belong to the field.
int no_space(unsigned char) { return 0; }

bool is_blank_line(const std::string& s) {
    return s.find_first_not_of("\r\n") == std::string::npos;
}

}  // namespace

CsvReader::CsvReader(std::FILE* in, char delimiter) : in_(in), delimiter_(delimiter) { start_parser(); }

CsvReader::~CsvReader() { csv_free(&parser_); }

void CsvReader::start_parser() {
    if (csv_init(&parser_, CSV_APPEND_NULL) != 0) throw std::runtime_error("out of memory");
    csv_set_space_func(&parser_, no_space);
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter_));
}

void CsvReader::on_field(void* text, size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->current_.emplace_back(static_cast<const char*>(text ? text : ""), text ? len : 0);
}

void CsvReader::on_row(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->ready_.push_back(Ready{r->row_line_, std::move(r->current_), ""});
    r->current_.clear();
    r->in_row_ = false;
}

void CsvReader::feed(const char* text, size_t len) {
    if (csv_parse(&parser_, text, len, on_field, on_row, this) != len)
        throw std::runtime_error("line " + std::to_string(line_) + ": " + csv_strerror(csv_error(&parser_)));
}

// The next line, from those to read again first, else from the file (a
// byte-order mark taken off the first); false at the end of the file.
bool CsvReader::next_line(Line& out) {
    if (!replay_.empty()) {
        out = std::move(replay_.front());
        replay_.pop_front();
        return true;
    }
    std::string text;
    int c;
    while ((c = std::fgetc(in_)) != EOF) {
        text.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (text.empty()) return false;
    if (first_ && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    first_ = false;
    out = Line{++read_, std::move(text)};
    return true;
}

// The end of the file: the last row ends, or, when a quote is still open,
// becomes a problem and the lines after its first are read again.
void CsvReader::at_file_end() {
    // libcsv's parser states: a field begun (2) that is quoted has not met
    // its closing quote (which moves the state on to 3).
    constexpr int kFieldBegun = 2;
    bool open_quote = in_row_ && parser_.quoted && parser_.pstate == kFieldBegun;
    if (!open_quote) {
        csv_fini(&parser_, on_field, on_row, this);
        at_end_ = true;
        return;
    }
    ready_.push_back(Ready{row_line_, {}, "a quoted field is not closed"});
    for (size_t i = row_lines_.size(); i-- > 1;) replay_.push_front(std::move(row_lines_[i]));
    row_lines_.clear();
    current_.clear();
    in_row_ = false;
    csv_free(&parser_);
    start_parser();
}

bool CsvReader::next(Row& row, long& line, std::string& problem) {
    while (ready_.empty() && !at_end_) {
        Line next;
        if (!next_line(next)) {
            at_file_end();
            continue;
        }
        line_ = next.first;
        const std::string& text = next.second;
        if (!in_row_ && is_blank_line(text)) continue;
        if (!in_row_) {
            row_line_ = line_;
            row_lines_.clear();
        }
        in_row_ = true;
        feed(text.data(), text.size());
        if (in_row_) row_lines_.push_back(std::move(next));
    }
    if (ready_.empty()) return false;
    line = ready_.front().line;
    row = std::move(ready_.front().row);
    problem = std::move(ready_.front().problem);
    ready_.pop_front();
    return true;
}

}  // namespace tabulo::cli
