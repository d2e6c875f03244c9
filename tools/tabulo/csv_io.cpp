// The CSV reader and writer over libcsv. The reader feeds libcsv one line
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

CsvReader::CsvReader(std::FILE* in) : in_(in) {
    if (csv_init(&parser_, CSV_APPEND_NULL) != 0) throw std::runtime_error("out of memory");
    csv_set_space_func(&parser_, no_space);
}

CsvReader::~CsvReader() { csv_free(&parser_); }

void CsvReader::on_field(void* text, size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->current_.emplace_back(static_cast<const char*>(text ? text : ""), text ? len : 0);
}

void CsvReader::on_row(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->ready_.emplace_back(r->row_line_, std::move(r->current_));
    r->current_.clear();
    r->in_row_ = false;
}

void CsvReader::feed(const char* text, size_t len) {
    if (csv_parse(&parser_, text, len, on_field, on_row, this) != len)
        throw std::runtime_error("line " + std::to_string(line_) + ": " +
                                 csv_strerror(csv_error(&parser_)));
}

bool CsvReader::next(Row& row, long& line) {
    std::string text;
    while (ready_.empty() && !at_end_) {
        text.clear();
        int c;
        while ((c = std::fgetc(in_)) != EOF) {
            text.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (text.empty()) {
            at_end_ = true;
            // A row still open after a line break can only be in quotes.
            if (in_row_ && ended_line_)
                throw std::runtime_error("line " + std::to_string(row_line_) + ": a quoted field is not closed");
            csv_fini(&parser_, on_field, on_row, this);
            break;
        }
        ++line_;
        ended_line_ = text.back() == '\n';
        if (first_ && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        first_ = false;
        if (!in_row_ && is_blank_line(text)) continue;
        if (!in_row_) row_line_ = line_;
        in_row_ = true;
        feed(text.data(), text.size());
    }
    if (ready_.empty()) return false;
    line = ready_.front().first;
    row = std::move(ready_.front().second);
    ready_.pop_front();
    return true;
}

void write_csv_row(std::FILE* out, const Row& row) {
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) std::fputc(',', out);
        const std::string& f = row[i];
        bool quote = f.find_first_of(",\"\r\n") != std::string::npos ||
                     (!f.empty() && (f.front() == ' ' || f.back() == ' '));
        if (quote)
            csv_fwrite(out, f.data(), f.size());
        else
            std::fwrite(f.data(), 1, f.size(), out);
    }
    std::fputc('\n', out);
}

}  // namespace tabulo::cli
