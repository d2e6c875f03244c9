// The CSV reader over libcsv. The stream is read in large blocks and fed to
// libcsv one line at a time, so the reader knows on which line each row
// began; blank lines between rows are passed over, as libcsv does. The rows'
// strings and the slots that hold them are reused, so that a file of short
// fields is read without an allocation a row.
#include "csv_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tabulo::cli {
namespace {

constexpr size_t kBlock = 256 * 1024;  // bytes read at a time; a longer line grows the block

// Blanks around unquoted fields belong to the field.
int no_space(unsigned char) { return 0; }

bool is_blank_line(std::string_view s) { return s.find_first_not_of("\r\n") == std::string_view::npos; }

}  // namespace

CsvReader::CsvReader(std::FILE* in, char delimiter) : in_(in), delimiter_(delimiter), block_(kBlock) { start_parser(); }

CsvReader::~CsvReader() { csv_free(&parser_); }

void CsvReader::start_parser() {
    if (csv_init(&parser_, CSV_APPEND_NULL) != 0) throw std::runtime_error("out of memory");
    csv_set_space_func(&parser_, no_space);
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter_));
}

void CsvReader::on_field(void* text, size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    const char* from = text ? static_cast<const char*>(text) : "";
    len = text ? len : 0;
    if (r->fields_ < r->current_.size())
        r->current_[r->fields_].assign(from, len);
    else
        r->current_.emplace_back(from, len);
    ++r->fields_;
}

// A free slot at the end of the rows ready; the slots of rows handed out
// are taken again once all are.
CsvReader::Ready& CsvReader::push_ready() {
    if (head_ == tail_) head_ = tail_ = 0;
    if (tail_ == ready_.size()) ready_.emplace_back();
    return ready_[tail_++];
}

void CsvReader::on_row(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->current_.resize(r->fields_);
    Ready& slot = r->push_ready();
    slot.line = r->row_line_;
    slot.row.swap(r->current_);  // current_ takes the slot's old strings to fill again
    slot.problem.clear();
    r->fields_ = 0;
    r->in_row_ = false;
}

void CsvReader::feed(const char* text, size_t len) {
    if (csv_parse(&parser_, text, len, on_field, on_row, this) != len)
        throw std::runtime_error("line " + std::to_string(line_) + ": " + csv_strerror(csv_error(&parser_)));
}

// Moves the bytes not yet taken to the front of the block, doubles the block
// when they fill it, and reads more after them; false when the stream has
// none. A read that fails is no end of the rows: it throws, naming the line.
bool CsvReader::fill() {
    if (pos_ > 0) {
        std::memmove(block_.data(), block_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == block_.size()) block_.resize(block_.size() * 2);
    size_t got = std::fread(block_.data() + end_, 1, block_.size() - end_, in_);
    if (got == 0 && std::ferror(in_))
        throw std::runtime_error("line " + std::to_string(read_ + 1) + ": the file cannot be read: " +
                                 std::strerror(errno));
    end_ += got;
    stream_end_ = got == 0;
    return got > 0;
}

// The next line, from those to read again first, else from the stream (a
// byte-order mark taken off the first); false at the end of the stream.
bool CsvReader::next_line(Line& out) {
    if (!replay_.empty()) {
        replayed_ = std::move(replay_.front().second);
        out = Line{replay_.front().first, replayed_};
        replay_.pop_front();
        return true;
    }
    size_t len = 0;
    for (;;) {
        const char* from = block_.data() + pos_;
        if (const void* nl = std::memchr(from, '\n', end_ - pos_)) {
            len = static_cast<size_t>(static_cast<const char*>(nl) - from) + 1;
            break;
        }
        if (stream_end_ || !fill()) {
            len = end_ - pos_;
            break;
        }
    }
    if (len == 0) return false;
    std::string_view text(block_.data() + pos_, len);
    pos_ += len;
    consumed_ += static_cast<int64_t>(len);
    if (first_ && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    first_ = false;
    out = Line{++read_, text};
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
    Ready& slot = push_ready();
    slot.line = row_line_;
    slot.row.clear();
    slot.problem = "a quoted field is not closed";
    for (size_t i = row_lines_.size(); i-- > 1;) replay_.push_front(std::move(row_lines_[i]));
    row_lines_.clear();
    fields_ = 0;
    in_row_ = false;
    csv_free(&parser_);
    start_parser();
}

bool CsvReader::next(Row& row, long& line, std::string& problem) {
    while (head_ == tail_ && !at_end_) {
        Line next;
        if (!next_line(next)) {
            at_file_end();
            continue;
        }
        line_ = next.number;
        if (!in_row_ && is_blank_line(next.text)) continue;
        if (!in_row_) {
            row_line_ = line_;
            row_lines_.clear();
        }
        in_row_ = true;
        feed(next.text.data(), next.text.size());
        if (in_row_) row_lines_.emplace_back(next.number, std::string(next.text));
    }
    if (head_ == tail_) return false;
    Ready& r = ready_[head_++];
    line = r.line;
    row.swap(r.row);  // the slot keeps the caller's old strings for a later row
    problem.swap(r.problem);
    return true;
}

}  // namespace tabulo::cli
