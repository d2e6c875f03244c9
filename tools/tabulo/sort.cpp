// The scan in the order of field values (list --sort, export --sort): every
// record visited gets a sort key that compares byte by byte as its values
// do (numbers as numbers, dates as dates, texts in the code page's byte
// order, blanks first) followed by its number, so that equal values keep
// record order. dBASE III records give the key from their stored fields;
// the other versions from the reader's typed values. Keys are sorted in memory up to a bound; beyond it sorted
// runs go to scratch files in the temporary directory and are merged, so
// that memory stays bounded whatever the table's size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <queue>

#include "reading.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

constexpr size_t kDefaultMemory = size_t{64} << 20;  // bytes of keys sorted in memory
constexpr size_t kFanIn = 256;                      // runs merged at once

// The bound, which TABULO_SORT_MEMORY (bytes) may set lower or higher.
size_t sort_memory() {
    const char* v = std::getenv("TABULO_SORT_MEMORY");
    unsigned long long n = v && *v ? std::strtoull(v, nullptr, 10) : 0;
    return n >= 1024 ? static_cast<size_t>(n) : kDefaultMemory;
}

// The bytes of a field's sort key: a marker byte (0 blank or no value of
// its type, 1 a value) and the value in an order-keeping form.
size_t key_width(const Column& c) {
    switch (c.type) {
        case 'N': return 9;
        case 'D': return 9;
        case 'L': return 1;
        default: return static_cast<size_t>(c.width);
    }
}

// A double as 8 bytes whose unsigned order is the numbers' order.
void put_number(double d, uint8_t* out) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number as numeric fields store them: -?digits[.digits], or .digits.
bool is_number(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    size_t digits = 0, dots = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '.') ++dots;
        else if (s[i] >= '0' && s[i] <= '9') ++digits;
        else return false;
    }
    return digits > 0 && dots <= 1;
}

void put_field(const Column& c, const char* record, uint8_t* out) {
    std::string_view raw(record + c.offset, static_cast<size_t>(c.width));
    std::string v(trim_padding(raw));
    switch (c.type) {
        case 'N': {
            bool number = is_number(v);
            out[0] = number;
            if (number) put_number(number_value(v), out + 1);
            else std::memset(out + 1, 0, 8);
            return;
        }
        case 'D': {
            bool date = raw.size() == 8 && digits_only(raw);
            out[0] = date;
            if (date) std::memcpy(out + 1, raw.data(), 8);
            else std::memset(out + 1, 0, 8);
            return;
        }
        case 'L': {
            static const char* const kOrder = "FfNnTtYy";  // false before true
            const char* at = v.empty() ? nullptr : std::strchr(kOrder, v[0]);
            out[0] = static_cast<uint8_t>(!at ? 0 : at - kOrder < 4 ? 1 : 2);
            return;
        }
        default: std::memcpy(out, raw.data(), raw.size()); return;
    }
}

// The columns a --sort names, each checked to have an order.
std::vector<Column> sort_columns(const Table& t, const std::string& names) {
    std::vector<Column> cols = t.select(names);
    for (const Column& c : cols)
        if (c.type == 'M') throw UsageError("--sort: " + c.key + " is a memo field; memo texts have no order here");
    for (const Column& c : cols)
        if (c.offset + c.width > t.record_length()) throw Failure(table_file(t.path()), "field " + c.key + " lies past the record");
    return cols;
}

// A sorted run of fixed-size keys in a scratch file, read back in order.
class Run {
public:
    Run(const std::string& dir, size_t width) : file_(std::make_unique<ScratchFile>(dir, "SRT")), width_(width) {}
    void write(const uint8_t* keys, const std::vector<uint32_t>& order) {
        std::FILE* f = std::fopen(file_->path().c_str(), "wb");
        if (!f) throw Failure(file_->path(), std::string("a sort run cannot be written: ") + std::strerror(errno));
        for (uint32_t i : order) std::fwrite(keys + static_cast<size_t>(i) * width_, 1, width_, f);
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        std::fclose(f);
        if (!ok) throw Failure(file_->path(), "a sort run cannot be written (the disk may be full)");
    }
    void open() {
        in_ = std::fopen(file_->path().c_str(), "rb");
        if (!in_) throw Failure(file_->path(), std::string("a sort run cannot be read: ") + std::strerror(errno));
        key_.resize(width_);
    }
    ~Run() {
        if (in_) std::fclose(in_);
    }
    // The next key, or false at the end of the run.
    bool next() { return std::fread(key_.data(), 1, width_, in_) == width_; }
    const uint8_t* key() const { return key_.data(); }
    const std::string& path() const { return file_->path(); }

private:
    std::unique_ptr<ScratchFile> file_;
    size_t width_;
    std::FILE* in_ = nullptr;
    std::vector<uint8_t> key_;
};

class Sorter {
public:
    // fields: the bytes of a record's key before its number. reverse: the
    // keys' bytes inverted, so that the order runs backwards, ties included.
    Sorter(size_t fields, bool reverse) : reverse_(reverse), width_(fields + 4) {  // the number, big-endian
        capacity_ = std::max<size_t>(sort_memory() / (width_ + sizeof(uint32_t)), 2);
    }

    // fill(out) writes the fields' bytes of the record's key.
    template <typename Fill>
    void add(int32_t rec_no, Fill&& fill) {
        if (count_ == capacity_) spill();
        size_t at = count_ * width_;
        if (keys_.size() < at + width_) keys_.resize(std::min(capacity_, std::max<size_t>(count_ * 2, 1024)) * width_);
        uint8_t* out = keys_.data() + at;
        fill(out);
        out += width_ - 4;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(rec_no) >> (24 - 8 * i));
        if (reverse_)
            for (uint8_t* b = keys_.data() + at; b < out + 4; ++b) *b = static_cast<uint8_t>(~*b);
        ++count_;
    }

    // Calls back with each record number in the order of the keys; false
    // from it stops.
    template <typename F>
    void each(F&& f, const std::string& file) {
        if (runs_.empty()) {
            for (uint32_t i : sorted()) {
                if (!f(record_of(keys_.data() + static_cast<size_t>(i) * width_))) return;
            }
            return;
        }
        spill();
        keys_ = std::vector<uint8_t>();
        print_note(file, "sorted in " + std::to_string(runs_.size()) + " runs on disk (more keys than " +
                             std::to_string(sort_memory() >> 20) + " MiB hold; TABULO_SORT_MEMORY sets the bound)");
        while (runs_.size() > kFanIn) merge_front();
        merge(runs_, [&](const uint8_t* key) { return f(record_of(key)); });
    }

private:
    int32_t record_of(const uint8_t* key) const {
        const uint8_t* r = key + width_ - 4;
        uint32_t n = uint32_t{r[0]} << 24 | uint32_t{r[1]} << 16 | uint32_t{r[2]} << 8 | r[3];
        return static_cast<int32_t>(reverse_ ? ~n : n);
    }

    std::vector<uint32_t> sorted() const {
        std::vector<uint32_t> order(count_);
        for (size_t i = 0; i < count_; ++i) order[i] = static_cast<uint32_t>(i);
        const uint8_t* k = keys_.data();
        size_t w = width_;
        std::sort(order.begin(), order.end(),
                  [k, w](uint32_t a, uint32_t b) { return std::memcmp(k + a * w, k + b * w, w) < 0; });
        return order;
    }

    void spill() {
        if (count_ == 0) return;
        runs_.push_back(std::make_unique<Run>(std::filesystem::temp_directory_path().string(), width_));
        runs_.back()->write(keys_.data(), sorted());
        count_ = 0;
    }

    // Merges runs, handing each key on in order until out returns false.
    template <typename Out>
    void merge(std::vector<std::unique_ptr<Run>>& runs, Out&& out) {
        size_t w = width_;
        auto later = [w, &runs](size_t a, size_t b) { return std::memcmp(runs[a]->key(), runs[b]->key(), w) > 0; };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heads(later);
        for (size_t i = 0; i < runs.size(); ++i) {
            runs[i]->open();
            if (runs[i]->next()) heads.push(i);
        }
        while (!heads.empty()) {
            size_t i = heads.top();
            heads.pop();
            if (!out(runs[i]->key())) return;
            if (runs[i]->next()) heads.push(i);
        }
    }

    // The first kFanIn runs merged into one new run at the end.
    void merge_front() {
        std::vector<std::unique_ptr<Run>> group;
        for (size_t i = 0; i < kFanIn; ++i) group.push_back(std::move(runs_[i]));
        runs_.erase(runs_.begin(), runs_.begin() + kFanIn);
        auto merged = std::make_unique<Run>(std::filesystem::temp_directory_path().string(), width_);
        std::FILE* f = std::fopen(merged->path().c_str(), "wb");
        if (!f) throw Failure(merged->path(), std::string("a sort run cannot be written: ") + std::strerror(errno));
        merge(group, [&](const uint8_t* key) { return std::fwrite(key, 1, width_, f) == width_; });
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        std::fclose(f);
        if (!ok) throw Failure(merged->path(), "a sort run cannot be written (the disk may be full)");
        runs_.push_back(std::move(merged));
    }

    bool reverse_;
    size_t width_ = 0, capacity_ = 0, count_ = 0;
    std::vector<uint8_t> keys_;
    std::vector<std::unique_ptr<Run>> runs_;
};

// The bytes of a typed value's sort key, by the kind its column gives: a
// marker (0 no value, 1 a value) and the value in an order-keeping form.
size_t value_key_width(const Column& c) {
    switch (c.kind) {
        case TABULO_KIND_TEXT: case TABULO_KIND_BYTES: return 1 + static_cast<size_t>(c.width);
        case TABULO_KIND_DATETIME: return 1 + 8 + 4;
        case TABULO_KIND_NULL: return 1;
        default: return 1 + 8;
    }
}

// An integer as 8 bytes whose unsigned order is the integers' order.
void put_integer(int64_t n, uint8_t* out) {
    uint64_t bits = static_cast<uint64_t>(n) ^ (uint64_t{1} << 63);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

void put_value(const Column& c, const TABULO_VALUE& v, uint8_t* out) {
    const size_t width = value_key_width(c);
    std::memset(out, 0, width);
    // A value of another kind than its column's (a text in a numeric field,
    // a null) sorts with the blanks.
    bool texts = c.kind == TABULO_KIND_TEXT || c.kind == TABULO_KIND_BYTES;
    bool same = v.kind == c.kind || (texts && (v.kind == TABULO_KIND_TEXT || v.kind == TABULO_KIND_BYTES));
    if (!same || v.kind == TABULO_KIND_NULL) return;
    out[0] = 1;
    switch (c.kind) {
        case TABULO_KIND_TEXT: case TABULO_KIND_BYTES: {
            // Blank-filled to the field's width, as dBASE III texts are stored.
            size_t n = std::min(static_cast<size_t>(std::max(v.length, 0)), width - 1);
            std::memset(out + 1, ' ', width - 1);
            if (n > 0 && v.text) std::memcpy(out + 1, v.text, n);
            return;
        }
        case TABULO_KIND_REAL: case TABULO_KIND_DECIMAL: put_number(v.real, out + 1); return;
        case TABULO_KIND_DATETIME:
            put_integer(v.integer, out + 1);
            for (int i = 0; i < 4; ++i) out[9 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v.millis) >> (24 - 8 * i));
            return;
        default: put_integer(v.integer, out + 1); return;
    }
}

}  // namespace

void scan_sorted(ReadTable& r, const ScanOrder& o, const ReaderVisit& visit) {
    if (!o.tag.empty() || o.from) throw UsageError("--sort orders by values: it goes with neither --order nor --from");
    std::vector<Column> cols = select_columns(r.columns(), o.sort, r.file());
    for (const Column& c : cols)
        if (c.memo) throw UsageError("--sort: " + c.key + " is a memo field; memo texts have no order here");
    size_t width = 0;
    for (const Column& c : cols) width += value_key_width(c);
    Sorter sorter(width, o.reverse);
    const int32_t n = r.count();
    Progress reading("sorting " + r.file(), n);
    Converter none("", Converter::Direction::to_utf8);
    std::vector<Value> shown;
    for (int32_t rec_no = 1; rec_no <= n; ++rec_no) {
        char flag = ' ';
        r.read(rec_no, cols, none, shown, &flag);
        reading.update(rec_no);
        if (flag == '*' && !o.deleted) continue;
        sorter.add(rec_no, [&](uint8_t* out) {
            for (const Column& c : cols) {
                put_value(c, r.raw(c), out);
                out += value_key_width(c);
            }
        });
    }
    sorter.each(
        [&](int32_t rec_no) {
            reading.finish();
            return visit(rec_no);
        },
        r.file());
}

void scan_sorted(Table& t, const ScanOrder& o, const Visit& visit) {
    if (!o.tag.empty() || o.from) throw UsageError("--sort orders by values: it goes with neither --order nor --from");
    std::string file = table_file(t.path());
    std::vector<Column> cols = sort_columns(t, o.sort);
    size_t width = 0;
    for (const Column& c : cols) width += key_width(c);
    Sorter sorter(width, o.reverse);
    Progress reading("sorting " + file, t.count());
    scan(t, ScanOrder{"", false, std::nullopt, o.deleted, "", 0}, [&](int32_t r, const char* rec, bool) {
        sorter.add(r, [&](uint8_t* out) {
            for (const Column& c : cols) {
                put_field(c, rec, out);
                out += key_width(c);
            }
        });
        reading.update(r);
        return true;
    });
    // The bar stays while the keys are ordered, until the first record comes.
    reading.update(t.count());
    std::vector<char> rec = t.blank_record();
    sorter.each(
        [&](int32_t r) {
            reading.finish();
            int16_t rc = DBREADREC(t.db(), r, rec.data());
            if (rc != 0 && rc != DB_ERR_DELETED)
                throw Failure(file, "record " + std::to_string(r) + ": " + code_message(rc) + " (run tabulo check " + file + ")");
            return visit(r, rec.data(), rc == DB_ERR_DELETED);
        },
        file);
}

}  // namespace tabulo::cli
