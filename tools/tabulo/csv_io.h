// CSV in through libcsv: a reader that hands out whole rows with the line
// each began on (quoted fields may hold commas, quotes and line breaks). A
// quote left open at the end of the file is the problem of the row it began
// in; the lines after that row's first are read again as rows of their own.
// CSV out is the CSV record writer's (text_out.h).
#pragma once

#include <csv.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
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
    // The strings of row are reused for later rows: pass the same row again.
    bool next(Row& row, long& line, std::string& problem);

    // Bytes of the stream taken into rows so far, for a progress bar.
    int64_t consumed() const { return consumed_; }

private:
    struct Ready {
        long line;
        Row row;
        std::string problem;
    };
    struct Line {
        long number;
        std::string_view text;  // valid until the next line is read
    };
    using Kept = std::pair<long, std::string>;  // a line's number and a copy of its text
    static void on_field(void* text, size_t len, void* self);
    static void on_row(int terminator, void* self);
    void start_parser();
    void feed(const char* text, size_t len);
    Ready& push_ready();
    bool next_line(Line& out);
    bool fill();
    void at_file_end();

    std::FILE* in_;
    char delimiter_;
    csv_parser parser_{};
    std::vector<char> block_;   // bytes read from the stream, [pos_, end_) not yet lines
    size_t pos_ = 0, end_ = 0;
    bool stream_end_ = false;   // the stream has no more bytes
    int64_t consumed_ = 0;
    std::vector<Ready> ready_;  // rows complete, [head_, tail_) not yet handed out; slots are reused
    size_t head_ = 0, tail_ = 0;
    std::deque<Kept> replay_;   // lines to read again after a row left open
    std::string replayed_;      // the text of the line last taken from replay_
    std::vector<Kept> row_lines_;  // the lines of the row being parsed, once it reaches past one
    long read_ = 0;             // lines read from the file
    Row current_;               // the row being parsed: its first fields_ strings
    size_t fields_ = 0;
    long line_ = 0;        // line being fed
    long row_line_ = 0;    // line the row being parsed began on
    bool in_row_ = false;  // some of the current row has been fed
    bool at_end_ = false;
    bool first_ = true;    // a byte-order mark may open the file
};

}  // namespace tabulo::cli
