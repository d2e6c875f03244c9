// The tool's side of the reader of every version: the columns it shows, a
// record's values as text for the writers, and the per-field warnings for
// values that are not what their field's type promises.
#include "reading.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <cstdio>

#include "report.h"

namespace tabulo::cli {
namespace {

constexpr int kNotes = TABULO_NOTE_MEMO_CUT + 1;

// The memo-file types of the reader: their values come from the memo file.
bool memo_type(const TABULO_COLUMN& c) {
    switch (c.type) {
        case 'M': case 'G': case 'P': case 'W': return true;
        case 'B': return c.kind == TABULO_KIND_BYTES;  // dBASE's binary memo, not Visual FoxPro's double
        default: return false;
    }
}

std::string hex(const char* p, int32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void ymd(int64_t d, std::string& out) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d / 10000), static_cast<int>(d / 100 % 100),
                  static_cast<int>(d % 100));
    out += buf;
}

// What a note's count says of a field's values, for the warning; first:
// the first record that carried it.
std::string note_words(int16_t note, int64_t n, int32_t first, bool sql) {
    std::string count = std::to_string(n);
    bool one = n == 1;
    std::string where = (one ? " (record " : " (the first in record ") + std::to_string(first) + ")";
    switch (note) {
        case TABULO_NOTE_OVERFLOW:
            return count + (one ? " value is" : " values are") +
                   " all asterisks (another program's overflow)" + where + ": shown as null";
        case TABULO_NOTE_NOT_A_NUMBER:
            return count + (one ? " value is" : " values are") + " no number" + where + ": " +
                   (sql ? "written as NULL" : "shown as " + std::string(one ? "its" : "their") + " text");
        case TABULO_NOTE_BAD_DATE:
            return count + (one ? " date is" : " dates are") + " not in the calendar" + where + ": shown as null";
        case TABULO_NOTE_UNKNOWN_TYPE:
            return "its type is not one this tool reads: " + count + (one ? " value" : " values") + " shown as null";
        case TABULO_NOTE_BAD_MEMO:
            return count + (one ? " memo cannot be read" : " memos cannot be read") + where +
                   (one ? ": its block lies" : ": their blocks lie") +
                   " outside the memo file, or the memo file ends inside them: shown as null";
        case TABULO_NOTE_NOT_A_LOGICAL:
            return count + (one ? " value is" : " values are") + " no logical (neither T, F, Y, N nor ?)" + where +
                   ": shown as null";
        case TABULO_NOTE_MEMO_CUT:
            return count + (one ? " memo runs" : " memos run") + " into the end of the memo file" + where +
                   " (the file is cut short): shown as far as " + (one ? "it goes" : "they go");
        default: return "";
    }
}

}  // namespace

void shown_value(const TABULO_VALUE& raw, Converter& conv, Value& v) {
    v.text.clear();
    v.kind = raw.kind;
    v.note = raw.note;
    v.blank = raw.kind == TABULO_KIND_NULL;
    switch (raw.kind) {
        case TABULO_KIND_TEXT: conv.convert(std::string_view(raw.text, static_cast<size_t>(raw.length)), v.text); break;
        case TABULO_KIND_DECIMAL: v.text.assign(raw.text, static_cast<size_t>(raw.length)); break;
        case TABULO_KIND_INTEGER: v.text = std::to_string(raw.integer); break;
        case TABULO_KIND_REAL: {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, raw.real);  // shortest exact text, no locale
            v.text.assign(buf, r.ptr);
            break;
        }
        case TABULO_KIND_DATE: ymd(raw.integer, v.text); break;
        case TABULO_KIND_DATETIME: {
            ymd(raw.integer, v.text);
            char buf[24];
            int32_t ms = raw.millis;
            std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
            v.text += buf;
            if (ms % 1000) {
                std::snprintf(buf, sizeof buf, ".%03d", ms % 1000);
                v.text += buf;
            }
            break;
        }
        case TABULO_KIND_LOGICAL: v.text = raw.integer ? "T" : "F"; break;
        case TABULO_KIND_BYTES: v.text = hex(raw.text, raw.length); break;
        default: break;
    }
}

// Why the open was refused, in words a user can act on: what is wrong with
// a file that is no table, or why the file cannot be opened at all.
std::string ReadTable::open_problem(int16_t code) const {
    std::string why = DBRPROBLEM();
    if (code == DB_ERR_DEFINITION) {
        std::string junk = not_a_table(file_);
        if (!junk.empty()) return "not a dBASE table: " + junk;
        if (!dbase3_file(file_)) return "not a dBASE table: " + why;
        // A dBASE III header the reader cannot follow: the handle's open
        // names what is damaged (and throws when it refuses too).
        Table handle(file_, {}, Access::read);
        std::string damage = handle.header_problem();
        return damage.empty() ? "not a dBASE table: " + why : damage;
    }
    std::string ext = std::filesystem::path(file_).extension().string();
    if (code == DB_ERR_NAME && ext.size() > 4)
        return "the table cannot be opened under this name: its extension " + ext +
               " is longer than 3 characters, as no dBASE file name's is (copy it to a name ending .DBF)";
    std::string host = why_unopenable(file_, DB_READ);
    if (!host.empty()) return "the table cannot be opened: " + host;
    return why.empty() ? code_message(code) : why;
}

bool dbase3_file(const std::string& file) {
    DB_TABLE_HEAD h = table_head(file);
    return h.file_size > 0 && (h.version == DB_VERSION_PLAIN || h.version == DB_VERSION_MEMO);
}

ReadTable::ReadTable(const std::string& path) : file_(table_file(path)) {
    int16_t code = 0;
    t_ = DBROPEN(path.c_str(), &code);
    if (!t_) throw Failure(file_, open_problem(code));
    DBRINFO(t_, &info_);
    raw_.resize(static_cast<size_t>(info_.columns));
    notes_.assign(raw_.size(), std::vector<Tally>(kNotes));
    for (int16_t i = 0; i < info_.columns; ++i) {
        TABULO_COLUMN rc{};
        DBRCOLUMN(t_, i, &rc);
        if (rc.flags & TABULO_COLUMN_SYSTEM) continue;
        Column c;
        c.name = rc.name;
        c.type = rc.type;
        c.width = rc.width;
        c.decimals = rc.decimals;
        c.offset = rc.offset;
        c.field = i;
        c.kind = rc.kind;
        c.memo = memo_type(rc);
        cols_.push_back(c);
    }
    assign_keys(cols_);
}

ReadTable::~ReadTable() { DBRCLOSE(t_); }

bool ReadTable::dbase3() const { return info_.version == DB_VERSION_PLAIN || info_.version == DB_VERSION_MEMO; }

bool ReadTable::memo_file_there() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* ext : {".DBT", ".FPT"}) {
        std::string name = fs::path(file_).replace_extension(ext).string();
        if (fs::exists(on_disk(name), ec)) return true;
    }
    return false;
}

int32_t ReadTable::count() const { return std::min(info_.records, info_.records_in_file); }

void ReadTable::read(int32_t rec_no, const std::vector<Column>& cols, Converter& conv, std::vector<Value>& values,
                     char* flag) {
    char f = ' ';
    // The fields up to the last one shown: a memo after it is not read.
    int16_t needed = 0;
    for (const Column& c : cols) needed = std::max(needed, static_cast<int16_t>(c.field + 1));
    int16_t rc = from_batch(rec_no, needed, &f) ? static_cast<int16_t>(0) : read_one(rec_no, needed, &f);
    if (rc == DB_ERR_EOF)
        throw Failure(file_, "record " + std::to_string(rec_no) + ": it lies past the end of the file, which holds " +
                                 std::to_string(info_.records_in_file) + " whole records (the table is cut short)");
    if (rc != 0 && rc != DB_ERR_DELETED) throw Failure(file_, "record " + std::to_string(rec_no) + ": " + code_message(rc));
    if (flag) *flag = f;
    if (f != ' ' && f != '*' && odd_flags_.count++ == 0) odd_flags_.first = rec_no, odd_flag_ = f;
    values.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        shown_value(cur_[cols[i].field], conv, values[i]);
    }
    read_ = rec_no;
}

// A record walk forwards reads a batch of records at a time (DBRREADMANY);
// a record out of order is read alone, which ends the batch (its texts are
// valid until the next read).
bool ReadTable::from_batch(int32_t rec_no, int16_t needed, char* flag) {
    bool inside = rec_no >= batch_first_ && rec_no < batch_first_ + batch_n_ && needed <= batch_per_;
    if (!inside) {
        if (rec_no != next_ || needed == 0) return false;
        batch_.resize(static_cast<size_t>(kBatch) * static_cast<size_t>(needed));
        batch_flags_.resize(static_cast<size_t>(kBatch));
        int32_t got = DBRREADMANY(t_, rec_no, kBatch, batch_.data(), needed, batch_flags_.data());
        batch_first_ = rec_no, batch_n_ = got > 0 ? got : 0, batch_per_ = needed;
        if (got <= 0) return false;  // the record alone says why
    }
    size_t row = static_cast<size_t>(rec_no - batch_first_);
    cur_ = batch_.data() + row * static_cast<size_t>(batch_per_);
    *flag = batch_flags_[row];
    next_ = rec_no + 1;
    return true;
}

int16_t ReadTable::read_one(int32_t rec_no, int16_t needed, char* flag) {
    batch_n_ = 0;
    cur_ = raw_.data();
    next_ = rec_no + 1;
    return DBRREAD(t_, rec_no, raw_.data(), needed, flag);
}

void ReadTable::tally(const std::vector<Column>& cols) {
    for (const Column& c : cols) {
        const TABULO_VALUE& raw = cur_[c.field];
        if (raw.note <= 0 || raw.note >= kNotes) continue;
        Tally& t = notes_[static_cast<size_t>(c.field)][static_cast<size_t>(raw.note)];
        if (t.count++ == 0) t.first = read_;
    }
}

void ReadTable::warn_open(bool memo_said) const {
    for (int16_t i = 0; const char* w = DBRWARNING(t_, i); ++i)
        if (!memo_said || !info_.memo_missing || std::string_view(w).find("memo file") == std::string_view::npos)
            print_warning(file_, w);
}

std::vector<std::string> ReadTable::notes(bool sql, bool memos) const {
    std::vector<std::string> out;
    if (odd_flags_.count) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(odd_flag_));
        bool one = odd_flags_.count == 1;
        out.push_back(std::to_string(odd_flags_.count) + (one ? " record carries" : " records carry") +
                      " a deletion flag neither blank nor '*' (" + (one ? "record " : "the first, record ") +
                      std::to_string(odd_flags_.first) + ", " + byte + "): read as live");
    }
    for (const Column& c : cols_) {
        const std::vector<Tally>& n = notes_[static_cast<size_t>(c.field)];
        for (int16_t note = 1; note < kNotes; ++note) {
            const Tally& tally = n[static_cast<size_t>(note)];
            bool memo = note == TABULO_NOTE_BAD_MEMO || note == TABULO_NOTE_MEMO_CUT;
            if (tally.count && note != TABULO_NOTE_NO_MEMO && (memos || !memo))  // the open says NO_MEMO, once
                out.push_back("field " + shown_name(c.key) + ": " + note_words(note, tally.count, tally.first, sql));
        }
    }
    return out;
}

int64_t ReadTable::warn_notes(bool sql) const {
    for (const std::string& note : notes(sql)) print_warning(file_, note);
    int64_t memos = 0;
    for (const Column& c : cols_) {
        const std::vector<Tally>& n = notes_[static_cast<size_t>(c.field)];
        memos += n[TABULO_NOTE_BAD_MEMO].count + n[TABULO_NOTE_MEMO_CUT].count;
    }
    return memos;
}

Source::Source(const std::string& path, const std::vector<std::string>& tags, bool spooled) : r(path) {
    // A memo file that is there and cannot be opened is the handle's to
    // refuse with the reason; one that is missing leaves the memos null.
    bool memo_gone = r.info().memo_missing && !r.memo_file_there();
    if (r.dbase3() && !memo_gone) {
        t = std::make_unique<Table>(path, tags, Access::read);
        // A record length below the fields': the handle would read each
        // record where the header's length puts it, the reader reads by the
        // fields, and says so.
        if (t->facts().record_length == r.info().record_length || !tags.empty()) {
            t->warn_about_length();  // the handle's words for the reader's count and lengths
            return;
        }
        t.reset();
    }
    r.warn_open(spooled);
    if (!tags.empty())
        throw UsageError(r.dbase3() ? "--order, --index: the indexes are opened with the table's memo file, which is "
                                      "missing"
                                    : r.file() + " is a " + std::string(r.info().version_name) +
                                          " table: indexes (--order, --index) are read for dBASE III tables only");
}

void visit_records(Source& s, const ScanOrder& order, const std::vector<Column>& cols, Converter& conv,
                   std::vector<Value>& values, int64_t limit, const RecordVisit& visit) {
    int64_t visited = 0;
    if (limit == 0) return;
    if (order.past_count && (!order.tag.empty() || !order.sort.empty()))
        throw UsageError("--past-count: the records past the count are in no index; it lists in record order "
                         "(leave out --order and --sort)");
    // Key order and sorts come from the handle; record order from the
    // reader alone, which reads each record once.
    if (s.t && !order.past_count && (!order.tag.empty() || !order.sort.empty())) {
        scan(*s.t, order, [&](int32_t rec_no, const char*, bool deleted) {
            s.r.read(rec_no, cols, conv, values);
            s.r.tally(cols);
            return visit(rec_no, deleted) && (limit < 0 || ++visited < limit);
        });
        return;
    }
    if (!order.sort.empty()) {
        // The reader's typed values give the order; each record is read
        // again when its turn comes, its flag with it.
        int64_t passed = 0;
        scan_sorted(s.r, order, [&](int32_t rec_no) {
            if (order.chosen && (static_cast<size_t>(rec_no) >= order.chosen->size() ||
                                 !(*order.chosen)[static_cast<size_t>(rec_no)]))
                return true;  // --filter left it out
            if (passed++ < order.skip) return true;
            char flag = ' ';
            s.r.read(rec_no, cols, conv, values, &flag);
            s.r.tally(cols);
            return visit(rec_no, flag == '*') && (limit < 0 || ++visited < limit);
        });
        return;
    }
    if (order.from) throw UsageError("--from needs an index to look the key up in (--order)");
    // The handle's count, records missing included: the first missing one
    // ends the command with the reason, as the handle's scan does. Under a
    // damaged header the count says nothing: the records the file holds.
    bool counted = s.t && s.t->header_problem().empty();
    int64_t n = order.past_count ? s.r.info().records_in_file : counted ? s.t->count() : s.r.count(), passed = 0;
    for (int64_t i = 1; i <= n; ++i) {
        auto rec_no = static_cast<int32_t>(order.reverse ? n + 1 - i : i);
        char flag = ' ';
        s.r.read(rec_no, cols, conv, values, &flag);
        if (flag == '*' && !order.deleted) continue;
        if (order.chosen && (static_cast<size_t>(rec_no) >= order.chosen->size() ||
                             !(*order.chosen)[static_cast<size_t>(rec_no)]))
            continue;  // --filter left it out
        if (passed++ < order.skip) continue;
        s.r.tally(cols);
        if (!visit(rec_no, flag == '*') || (limit >= 0 && ++visited >= limit)) return;
    }
}


}  // namespace tabulo::cli
