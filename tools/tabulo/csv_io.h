// CSV in and out through libcsv: a reader that hands out whole rows with the
// line each began on (quoted fields may hold commas, quotes and line breaks),
// and a writer that quotes a field only when it needs it.
#pragma once

#include <csv.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace tabulo::cli {

using Row = std::vector<std::string>;

class CsvReader {
public:
    explicit CsvReader(std::FILE* in);  // the caller keeps the stream open
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next row and the line it began on; false at the end. Throws
    // std::runtime_error with a line number when the text is not CSV.
    bool next(Row& row, long& line);

private:
    static void on_field(void* text, size_t len, void* self);
    static void on_row(int terminator, void* self);
    void feed(const char* text, size_t len);

    std::FILE* in_;
    csv_parser parser_{};
    std::deque<std::pair<long, Row>> ready_;  // rows complete, not yet handed out
    Row current_;
    long line_ = 0;        // line being fed
    long row_line_ = 0;    // line the row being parsed began on
    bool in_row_ = false;  // some of the current row has been fed
    bool at_end_ = false;
    bool ended_line_ = false;  // the last line fed ended with a line break
    bool first_ = true;    // a byte-order mark may open the file
};

// Writes one row, fields separated by commas, ended by "\n".
void write_csv_row(std::FILE* out, const Row& row);

}  // namespace tabulo::cli
