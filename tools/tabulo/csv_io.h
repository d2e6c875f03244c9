// CSV in through libcsv: a reader that hands out whole rows with the line
// each began on (quoted fields may hold commas, quotes and line breaks). A
// quote left open at the end of the file is the problem of the row it began
// in; the lines after that row's first are read again as rows of their own.
// CSV out is the CSV record writer's (text_out.h).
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
    // Fields separated by delimiter; the caller keeps the stream open.
    explicit CsvReader(std::FILE* in, char delimiter = ',');
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next row and the line it began on; false at the end. A row that
    // cannot be read comes with the reason in problem (else it is empty).
    // Throws std::runtime_error with a line number when the text is not CSV.
    bool next(Row& row, long& line, std::string& problem);

private:
    struct Ready {
        long line;
        Row row;
        std::string problem;
    };
    using Line = std::pair<long, std::string>;  // a line's number and its text
    static void on_field(void* text, size_t len, void* self);
    static void on_row(int terminator, void* self);
    void start_parser();
    void feed(const char* text, size_t len);
    bool next_line(Line& out);
    void at_file_end();

    std::FILE* in_;
    char delimiter_;
    csv_parser parser_{};
    std::deque<Ready> ready_;   // rows complete, not yet handed out
    std::deque<Line> replay_;   // lines to read again after a row left open
    std::vector<Line> row_lines_;  // the lines of the row being parsed
    long read_ = 0;             // lines read from the file
    Row current_;
    long line_ = 0;        // line being fed
    long row_line_ = 0;    // line the row being parsed began on
    bool in_row_ = false;  // some of the current row has been fed
    bool at_end_ = false;
    bool first_ = true;    // a byte-order mark may open the file
};

}  // namespace tabulo::cli
