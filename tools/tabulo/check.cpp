// check: verifies a table (header against the file's length, fields inside
// the record, memo pointers inside the memo file) and each named index (the
// tree's invariants through the index engine's checker, then every entry
// against the record it names and every live record against its entries).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <optional>

#include "commands.h"
#include "reading.h"
#include "renames.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kShown = 100;  // problems printed per file; the rest are counted

class Checker {
public:
    explicit Checker(Table& t) : t_(t), file_(table_file(t.path())) {}

    void problem(const std::string& file, const std::string& what) {
        if (shown_[file]++ < kShown) std::printf("%s: %s\n", one_line(file).c_str(), one_line(what).c_str());
        ++problems_;
    }
    void note(const std::string& file, const std::string& what) {
        if (shown_[file]++ < kShown) std::printf("%s: note: %s\n", one_line(file).c_str(), one_line(what).c_str());
    }
    void check_table();
    void check_index(const std::string& tag);
    int finish();

private:
    bool check_field_list();
    void check_fields();
    void check_memo_file();
    void check_records(int32_t readable);
    void check_memo(int32_t rec_no, const char* rec, const Column& c);
    void compare_entries(Table& with, const std::string& tag, const std::string& file);

    Table& t_;
    std::string file_;
    int problems_ = 0;
    std::map<std::string, int> shown_;
    // Slot 0 stands for no record, so a record number is used as the index as it is.
    std::vector<char> live_;  // per record number: 1 live, 0 deleted or unread
    std::vector<std::string> summary_;
};

std::string hex_byte(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
    return b;
}

// A numeric key is the eight bytes of a double, copied out because the string's bytes need not be
// aligned for one. A text key loses its trailing blanks; for an all-blank key find_last_not_of
// gives npos, npos + 1 wraps to 0, and "" is shown.
std::string shown_key(const NDX* ndx, const std::string& key) {
    if (ndx->h.is_num_key) {
        double d;
        std::memcpy(&d, key.data(), sizeof d);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.10g", d);
        return buf;
    }
    return "\"" + key.substr(0, key.find_last_not_of(' ') + 1) + "\"";
}

// The field list as the file holds it, up to its terminator, against the
// header length (one too short for it is the header's problem): records
// begin where the header length says, so bytes after the list are only a
// note (those the version keeps there, Visual FoxPro's backlink, not even that).
bool Checker::check_field_list() {
    const DB_TABLE_HEAD& head = t_.head();
    if (head.fields < 0) {
        problem(file_, "no terminator byte ends the field list (the header is damaged); the fields are not checked");
        return false;
    }
    int64_t end = head.list_end, length = t_.facts().header_length;
    if (length > end && !(head.backlink > 0 && length - end == head.backlink))
        note(file_, "the header holds " + std::to_string(length - end) + " bytes after the field list");
    check_fields();
    return true;
}

void Checker::check_fields() {
    const DBF* dbf = t_.dbf();
    int end = 1;
    bool has_memo = false;
    for (const Column& c : t_.columns()) {
        end = c.offset + c.width;
        for (const std::string& p : field_problems(t_, c)) problem(file_, p);
        if (!std::strchr("CNDLM", c.type) || c.type == '\0')
            note(file_, "field " + shown_name(c.name) + " has the type " + shown_type(c.type) + ", shown as stored");
        has_memo |= c.type == 'M';
    }
    if (end < dbf->h.record_length && !t_.columns().empty())
        note(file_, "the record length " + std::to_string(t_.facts().record_length) + " is more than the fields need (" +
                        std::to_string(end) + ")");
    if (has_memo && !dbf->dbt)
        problem(file_, "memo fields, but the version byte " + hex_byte(dbf->h.has_memo_field) + " names no memo file");
}

void Checker::check_table() {
    const DBF* dbf = t_.dbf();
    if (std::string bad = update_date_problem(t_.head()); !bad.empty()) problem(file_, bad);
    // The header's own lengths first: when they are wrong, the fields and
    // the records cannot be found where the header says.
    std::string header = t_.header_problem();
    if (!header.empty()) problem(file_, header);
    bool found = header.empty() && check_field_list();
    // Records are read only as far as the file holds them whole, whatever
    // the header claims: its count bounds nothing here.
    int64_t whole = t_.whole_records();
    int32_t readable = static_cast<int32_t>(std::clamp<int64_t>(t_.count(), 0, whole));
    if (!found) {
        readable = 0;
    } else if (std::string length = t_.length_problem(); !length.empty()) {
        if (t_.count() < 0 || whole < t_.count() || t_.left_open())
            problem(file_, length);
        else
            note(file_, length);
    } else if (t_.left_open()) {
        problem(file_, "the table was not closed after a change (the mark in byte 30 of its header): a record "
                       "being rewritten may be half written, and indexes kept in step with it may not match it");
    }
    if (dbf->dbt) check_memo_file();
    check_records(readable);
}

void Checker::check_memo_file() {
    std::string memo = memo_path(t_.path());
    DB_MEMO_REPORT m{};
    if (int16_t rc = DBMEMOINSPECT(t_.db(), DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m); rc != 0)
        return problem(memo, "cannot be inspected: " + code_words(rc));
    const int64_t memo_size = m.file_size, block = m.block_size;
    const int64_t counted = static_cast<int64_t>(m.next_block) * block;
    // Other programs leave the last block short: its memo ends with the file.
    if (m.next_block < 1)
        problem(memo, "the counter names " + std::to_string(m.next_block) +
                          " blocks, not even the header: no memo is written until tabulo repair sets it");
    else if (memo_size >= 0 && memo_size < counted && memo_size > counted - block)
        note(memo, "the last block ends after " + std::to_string(memo_size % block) + " bytes, not filled up to " +
                       std::to_string(block) + " as this library fills it");
    else if (memo_size >= 0 && memo_size < counted)
        problem(memo, "the counter names " + std::to_string(m.next_block) + " blocks, the file holds " +
                          std::to_string(memo_size / block));
    else if (memo_size > counted && m.used_past_counter != 0)
        problem(memo, "the counter names " + std::to_string(m.next_block) + " blocks, the file holds " +
                          std::to_string(m.blocks_in_file) +
                          ": records may name the blocks past it, and no memo is written until tabulo repair "
                          "moves the counter");
}

void Checker::check_memo(int32_t rec_no, const char* rec, const Column& c) {
    if (!t_.dbf()->dbt) return;
    std::string raw(rec + c.offset, static_cast<size_t>(c.width));
    DB_MEMO_REPORT m{};
    DBMEMOINSPECT(t_.db(), DB_MEMO_BLOCK, raw.data(), static_cast<int16_t>(c.width), nullptr, 0, &m);
    const int64_t block = m.block;
    if (block == 0) return;
    std::string where = "record " + std::to_string(rec_no) + ", field " + c.name + ": ";
    if (block < 0) return problem(file_, where + "\"" + raw + "\" is no memo block number");
    int64_t blocks = m.next_block;
    if (block < blocks || blocks < 1) return;  // a counter below 1 is told once, for the file
    problem(file_, where + "memo block " + std::to_string(block) + " lies outside the memo file (blocks 1 to " +
                       std::to_string(blocks - 1) + ")");
}

void Checker::check_records(int32_t readable) {
    live_.assign(static_cast<size_t>(readable) + 1, 0);
    std::vector<char> rec = t_.blank_record();
    Progress progress("checking " + file_, readable);
    for (int32_t r = 1; r <= readable; ++r) {
        int16_t rc = DBREADREC(t_.db(), r, rec.data());
        if (rc != 0 && rc != DB_ERR_DELETED) {
            problem(file_, "record " + std::to_string(r) + ": " + code_words(rc));
            break;
        }
        if (rec[0] != ' ' && rec[0] != '*')
            problem(file_, "record " + std::to_string(r) + ": the deletion flag is neither blank nor '*'");
        live_[static_cast<size_t>(r)] = rc == 0;
        for (const Column& c : t_.columns())
            if (c.type == 'M' && c.offset + c.width <= t_.record_length()) check_memo(r, rec.data(), c);
        progress.update(r);
    }
}

// Faults after which the tree cannot be walked entry by entry safely.
bool breaks_walk(int16_t fault) {
    switch (fault) {
        case DB_NDX_ORDER: case DB_NDX_DUPLICATE: case DB_NDX_BRANCH_KEY: case DB_NDX_RECORD:
            return false;
        default:
            return true;
    }
}

void Checker::check_index(const std::string& tag) {
    std::string file = index_path(t_.path(), tag);
    if (!fs::exists(file)) return problem(file, "the index file does not exist");
    IndexInspection inspected = inspect_index(file, DB_INSPECT_WALK, t_.count());
    const DB_NDX_REPORT& out = *inspected.report;
    int16_t rc = inspected.code;
    if (rc != 0 && !out.walked) {
        // Refused by the open, or not walked: the walk's own failure is a check's.
        if (rc == DB_ERR_NOMEM) return problem(file, "cannot be checked: " + code_words(rc));
        return problem(file, index_open_problem(rc));
    }
    bool walkable = true;
    for (int i = 0; i < out.listed; ++i) {
        problem(file, out.list[i].text);
        walkable &= !breaks_walk(out.list[i].fault);
    }
    if (out.byte_ordered)
        problem(file, "its numbers are in the order of their bytes, not of their values: ordered by an older "
                      "version: run tabulo reindex (until then lookups in it go wrong and changes are refused)");
    if (t_.count() == 0 && out.entries > 0)
        problem(file, std::to_string(out.entries) + " entries, but the table has no records");
    if (out.problems > out.listed) {
        problems_ += out.problems - out.listed;
        std::printf("%s: ... and %d more problems in the tree\n", file.c_str(), out.problems - out.listed);
        walkable = false;
    }
    if (walkable) {
        // The entries are walked through a handle of their own, which opens
        // the table with the index.
        try {
            Table with(t_.path(), {tag}, Access::read, Header::as_found);
            compare_entries(with, tag, file);
        } catch (const Failure& f) {
            return problem(file, f.what());
        }
    } else {
        note(file, "the entries were not compared with the records: the tree cannot be walked safely");
    }
    summary_.push_back(tag + " " + std::to_string(out.entries) + " entries");
}

// Every entry names a record whose key it carries; every live record has
// exactly one entry (a record marked deleted may keep one).
void Checker::compare_entries(Table& with, const std::string& tag, const std::string& file) {
    const NDX* ndx = with.index(tag);
    std::vector<int> entries(live_.size(), 0);
    std::vector<char> rec = with.blank_record();
    Progress progress("checking " + file, t_.count());
    int32_t steps = 0;
    DB_NDX_ENTRY at{};
    int16_t rc = DBNDXSTEP(with.db(), tag.c_str(), DB_STEP_FIRST, nullptr, &at);
    while (rc == 0) {
        const int32_t r = at.rec_no;
        std::string where = "block " + std::to_string(at.block) + ", entry " + std::to_string(at.entry) + ": ";
        std::string key(at.key, static_cast<size_t>(at.key_length));
        int16_t got = r >= 1 && r < static_cast<int32_t>(entries.size()) ? DBREADREC(with.db(), r, rec.data()) : 1;
        if (got < 0 && got != DB_ERR_DELETED) problem(file, where + "record " + std::to_string(r) + ": " + code_words(got));
        if (got == 0 || got == DB_ERR_DELETED) {
            ++entries[static_cast<size_t>(r)];
            int16_t code = 0;
            auto made = record_key(with, tag, rec.data(), &code);
            if (!made) {
                KeyCheck k = check_key(t_, index_expression(ndx->h));
                return problem(file, "the key expression \"" + index_expression(ndx->h) +
                                         "\" does not fit the table: " + (k.code ? key_problem(t_, k) : code_words(code)) +
                                         " (its keys cannot be checked, and writes through it are refused)");
            }
            if (*made != key)
                problem(file, where + "names record " + std::to_string(r) + " with the key " + shown_key(ndx, key) +
                                  ", but the record's key is " + shown_key(ndx, *made));
        }
        progress.update(++steps);
        rc = DBNDXSTEP(with.db(), tag.c_str(), DB_STEP_NEXT, nullptr, &at);
        // A key out of order was reported by the tree's check; the step has
        // arrived at the entry all the same, so the comparison goes on.
        if (rc == DB_ERR_ORDER) rc = 0;
    }
    if (rc != DB_ERR_EOF && rc != DB_ERR_VALUE) problem(file, "the walk through the entries stopped: " + index_read_problem(rc));
    for (size_t n = 1; n < entries.size(); ++n) {
        if (live_[n] && entries[n] == 0) problem(file, "record " + std::to_string(n) + " has no entry");
        if (entries[n] > 1)
            problem(file, "record " + std::to_string(n) + " has " + std::to_string(entries[n]) + " entries");
    }
}

int Checker::finish() {
    std::string details = std::to_string(t_.count()) + " records";
    for (const std::string& s : summary_) details += "; " + s;
    if (problems_ == 0)
        std::printf("%s: no problems (%s)\n", file_.c_str(), details.c_str());
    else
        std::printf("%s: %d problem%s (%s)\n", file_.c_str(), problems_, problems_ == 1 ? "" : "s", details.c_str());
    return problems_ ? kExitProblem : kExitOk;
}

// A table of another version than dBASE III, through the reader: what its
// open read past (the count against the file's length, a record length
// below the fields', a missing memo file) and every memo that cannot be
// read are problems; values other programs left that are no value of their
// field (asterisks, texts in numeric fields, dates not in the calendar) and
// odd deletion flags are notes, counted per field.
int check_read(ReadTable& r, const std::vector<std::string>& tags) {
    if (!tags.empty())
        throw UsageError(r.file() + " is a " + std::string(r.info().version_name) +
                         " table: indexes are checked for dBASE III tables only");
    int problems = 0;
    auto problem = [&](const std::string& what) {
        std::printf("%s: %s\n", one_line(r.file()).c_str(), one_line(what).c_str());
        ++problems;
    };
    for (int16_t i = 0; const char* w = r.warning(i); ++i) problem(w);
    Converter none("", Converter::Direction::to_utf8);
    std::vector<Value> values;
    int32_t n = r.count();
    for (int32_t rec_no = 1; rec_no <= n; ++rec_no) {
        r.read(rec_no, r.columns(), none, values);
        r.tally(r.columns());
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].note == TABULO_NOTE_BAD_MEMO || values[i].note == TABULO_NOTE_MEMO_CUT)
                problem("record " + std::to_string(rec_no) + ", memo field " + shown_name(r.columns()[i].key) +
                        (values[i].note == TABULO_NOTE_BAD_MEMO ? ": its block lies outside the memo file"
                                                                : ": the memo file ends inside it (cut short)"));
    }
    for (const std::string& note : r.notes(false, false))  // the memos' are problems above
        std::printf("%s: note: %s\n", one_line(r.file()).c_str(), one_line(note).c_str());
    std::string details = std::to_string(n) + " records; " + r.info().version_name;
    if (problems == 0)
        std::printf("%s: no problems (%s)\n", r.file().c_str(), details.c_str());
    else
        std::printf("%s: %d problem%s (%s)\n", r.file().c_str(), problems, problems == 1 ? "" : "s", details.c_str());
    return problems ? kExitProblem : kExitOk;
}

}  // namespace

int cmd_check(const CheckOptions& o) {
    // A file that is no table at all is refused as by every command; a
    // damaged dBASE III header is the handle's to report below.
    std::optional<ReadTable> r;
    try {
        r.emplace(o.table);
    } catch (const Failure&) {
        if (!dbase3_file(table_file(o.table))) throw;
    }
    // The reader also reads a dBASE III table whose memo file is missing,
    // which the handle refuses: its memo file is then the one problem.
    if (r && (!r->dbase3() || (r->info().memo_missing && !r->memo_file_there()))) return check_read(*r, o.tags);
    Table t(o.table, {}, Access::read, Header::as_found);
    Checker checker(t);
    Journal journal = read_journal(table_file(o.table));
    report_foreign(journal);
    if (journal.state == Journal::State::pending)
        checker.problem(journal.file, "a pack or repair was interrupted while it put its new files in place: some of "
                                 "the files may be new and some old (run tabulo repair to finish it)");
    checker.check_table();
    for (const std::string& tag : o.tags) checker.check_index(tag);
    return checker.finish();
}

}  // namespace tabulo::cli
