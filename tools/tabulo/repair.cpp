// repair: the problems check finds that have one safe mend, mended in a new
// table written beside the old one (the records as stored), with the named
// indexes rebuilt from it; the originals are kept as .bak files, and the new
// files take their names through the journal of renames, as pack's do. An
// interrupted pack or repair is finished first. Ends with check's report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands.h"
#include "import.h"
#include "rebuild.h"
#include "renames.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kListed = 20;  // records past the count shown one by one

std::string directory_of(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    return dir.empty() ? "." : dir;
}

// What the repair changes; each change is also a line of its report.
struct Plan {
    DB_COPY_PLAN copy{0, -1, 0, -1};
    std::vector<std::pair<int32_t, Column>> blank_memos;  // memo fields naming no block of the file
    int32_t memo_blocks = -1;                              // a new counter for the memo file; -1 kept
    std::vector<std::string> changes;
    bool rewrite = false;  // the table file itself changes
};

// Where the records begin: the header length, unless the repair sets
// another one.
int64_t records_at(const Table& t, const Plan& p) {
    return p.copy.records_at >= 0 ? p.copy.records_at : t.facts().header_length;
}

// The first n field descriptors as the file holds them (each laid out as
// STRUCT_DEF, where the header's field list begins), or none when the file
// ends first.
std::vector<STRUCT_DEF> descriptors(const Table& t, int n) {
    std::vector<STRUCT_DEF> sd(static_cast<size_t>(n));
    std::FILE* f = std::fopen(table_file(t.path()).c_str(), "rb");
    if (!f) return {};
    bool whole = std::fseek(f, t.head().fields_at, SEEK_SET) == 0 &&
                 (n == 0 || std::fread(sd.data(), sizeof(STRUCT_DEF), static_cast<size_t>(n), f) == static_cast<size_t>(n));
    std::fclose(f);
    if (!whole) return {};
    return sd;
}

// Whether the library's reader takes the descriptors for a field list, each
// name beginning as a name may: DBTABLEHEAD reads them, as the mended file
// would hold them, from a scratch file of the header, them and a terminator.
bool list_readable(const Table& t, const std::vector<STRUCT_DEF>& sd) {
    ScratchFile probe(fs::temp_directory_path().string(), "DBF");
    std::FILE* f = std::fopen(probe.path().c_str(), "wb");
    if (!f) return false;
    const char terminator = 0x0D;
    bool written = std::fwrite(&t.dbf()->h, sizeof(DBF_HEADER), 1, f) == 1 &&
                   (sd.empty() || std::fwrite(sd.data(), sizeof(STRUCT_DEF), sd.size(), f) == sd.size()) &&
                   std::fwrite(&terminator, 1, 1, f) == 1;
    written = std::fclose(f) == 0 && written;
    DB_TABLE_HEAD head{};
    return written && DBTABLEHEAD(probe.path().c_str(), &head) == 0 && head.fields == static_cast<int16_t>(sd.size());
}

// Record rec_no (from 1) of the file at its place from start, as stored,
// also past the count: false when the file does not hold it whole.
bool raw_record(const Table& t, int64_t start, int64_t rec_no, std::vector<char>& rec) {
    std::FILE* f = std::fopen(table_file(t.path()).c_str(), "rb");
    if (!f) return false;
    const int64_t at = start + (rec_no - 1) * t.record_length();
    bool whole = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
                 std::fread(rec.data(), 1, rec.size(), f) == rec.size();
    std::fclose(f);
    return whole;
}

// The field list the file holds up to its terminator, against the header
// length: a terminator missing after the fields the header makes room for,
// or a header length too short for the list (the records then begin after
// the list), is mended when the fields add up to the record length. Bytes
// between the list and the records are left alone: readers pass over them.
void plan_field_list(const Table& t, Plan& p) {
    const DBF* dbf = t.dbf();
    int listed = t.head().fields;
    int room = dbf->number_of_field;
    if (listed >= 0 && listed <= room) return;
    int fields = listed < 0 ? room : listed;
    std::vector<STRUCT_DEF> sd = descriptors(t, fields);
    int width = 1;
    bool named = static_cast<int>(sd.size()) == fields && list_readable(t, sd);
    for (const STRUCT_DEF& d : sd) {
        width += d.field_length;
        named &= d.field_type > 0x20;
    }
    if (!named || width != dbf->h.record_length) {
        p.changes.push_back("not mended: the field list disagrees with the header, and its fields do not add up "
                            "to the record length " + std::to_string(dbf->h.record_length));
        return;
    }
    p.copy.fields = fields;
    p.rewrite = true;
    std::string length = std::to_string(static_cast<uint16_t>(dbf->h.header_length));
    if (listed < 0) {
        p.changes.push_back("the field list had no terminator byte after its " + std::to_string(fields) +
                            " fields: one is written there");
        return;
    }
    p.copy.records_at = t.head().fields_at + t.head().descriptor * fields + 1;
    p.changes.push_back("the header length " + length + " left out " + std::to_string(fields - room) + " of the " +
                        std::to_string(fields) + " fields of the field list: it is set to " +
                        std::to_string(p.copy.records_at) + ", where the records begin");
}

// Whether each of the first count records from start has a deletion flag
// (blank or '*') as its first byte.
bool flags_sound(const Table& t, int64_t start, int64_t count) {
    std::FILE* f = std::fopen(table_file(t.path()).c_str(), "rb");
    if (!f) return false;
    bool sound = true;
    for (int64_t r = 0; r < count && sound; ++r) {
        int c = std::fseek(f, static_cast<long>(start + r * t.record_length()), SEEK_SET) == 0 ? std::fgetc(f) : EOF;
        sound = c == ' ' || c == '*';
    }
    std::fclose(f);
    return sound;
}

// A header length past the end of a whole field list: bytes other programs
// may keep there, unless the records counted fill the file from the field
// list's end on and not from the header length (cut short from there, or
// with deletion flags that are none where they are sound from the list's
// end): a header length raised by damage. The fields must add up to the
// record length, as for the mends above.
void plan_header_room(const Table& t, Plan& p) {
    if (p.copy.records_at >= 0 || p.copy.fields >= 0) return;
    const int listed = t.head().fields;
    const int64_t end = t.head().list_end;
    const int64_t length = static_cast<uint16_t>(t.dbf()->h.header_length);
    const int64_t size = t.facts().file_size, count = t.count(), records = count * t.record_length();
    if (listed < 1 || length <= end || count < 1 || size < 0) return;
    // The file's last byte may be the end mark (0x1A) other programs write.
    bool whole_from_end = size - end == records || size - end == records + 1;
    if (!whole_from_end) return;
    if (size - length >= records && (flags_sound(t, length, count) || !flags_sound(t, end, count))) return;
    int width = 1;
    for (const STRUCT_DEF& d : descriptors(t, listed)) width += d.field_length;
    if (width != t.record_length()) return;
    p.copy.fields = listed;
    p.copy.records_at = static_cast<int32_t>(end);
    p.rewrite = true;
    p.changes.push_back("the header length " + std::to_string(length) + " reached " + std::to_string(length - end) +
                        (length - end == 1 ? " byte" : " bytes") + " past the field list of " + std::to_string(listed) +
                        " fields, and the records counted are whole and flagged only from its end: it is set to " +
                        std::to_string(end) + ", where the records begin");
}

// One record past the count, shown as its fields' texts.
std::string shown_record(const Table& t, int64_t start, int64_t rec_no) {
    std::vector<char> rec = t.blank_record();
    if (!raw_record(t, start, rec_no, rec)) return "(cannot be read)";
    std::string text = rec[0] == '*' ? "(deleted) " : "";
    for (const Column& c : t.columns()) {
        if (c.type == 'M' || c.offset + c.width > t.record_length()) continue;
        std::string v(rec.data() + c.offset, static_cast<size_t>(c.width));
        v.erase(v.find_last_not_of(' ') + 1);
        v.erase(0, v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
        text += c.key + "=" + v + " ";
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Whether the fields add up to another length than the record length and
// the records counted fill the bytes after the header whole at that length
// (an end mark after them or not): then the count is not what is wrong,
// and records read at the record length are read shifted.
bool record_length_in_doubt(const Table& t, int64_t bytes, int64_t counted) {
    int64_t width = 1;
    for (const Column& c : t.columns()) width += c.width;
    if (width == t.record_length()) return false;
    return bytes == counted * width || bytes == counted * width + 1;
}

// The count against the whole records the file holds: a count beyond them,
// one that is no count, or records past it (counted with --adopt).
void plan_count(const Table& t, const RepairOptions& o, Plan& p) {
    int64_t size = t.facts().file_size, start = records_at(t, p);
    int64_t whole = std::clamp<int64_t>(size < start ? 0 : (size - start) / t.record_length(), 0, INT32_MAX);
    int64_t counted = t.count();
    p.copy.records = static_cast<int32_t>(whole);
    p.copy.count = static_cast<int32_t>(std::clamp<int64_t>(counted, 0, whole));
    // Every mend reads the records at the record length: none is sure.
    if (counted > whole && record_length_in_doubt(t, size - start, counted))
        throw Failure(table_file(t.path()), "the header counts " + std::to_string(counted) +
                                                " records, which fill the file whole at the length the fields add "
                                                "up to, not at the record length " +
                                                std::to_string(t.record_length()) +
                                                ": the record length is in doubt, no mend is sure; nothing was changed");
    if (counted < 0 || counted > whole) {
        p.copy.count = static_cast<int32_t>(whole);
        p.rewrite = true;
        p.changes.push_back("the header counted " + std::to_string(counted) + " records, the file holds " +
                            std::to_string(whole) + " whole records: the count is set to " + std::to_string(whole));
        return;
    }
    if (whole == counted) return;
    std::string past = std::to_string(whole - counted) + " whole record" + (whole - counted == 1 ? "" : "s") +
                       " past the count of " + std::to_string(counted) +
                       (t.left_open() ? " (the table was not closed after a change)" : "");
    for (int64_t r = counted + 1; r <= whole && r <= counted + kListed; ++r)
        std::printf("%s: past the count: record %lld: %s\n", table_file(t.path()).c_str(), static_cast<long long>(r),
                    shown_record(t, records_at(t, p), r).c_str());
    if (whole - counted > kListed)
        std::printf("%s: past the count: ... and %lld more\n", table_file(t.path()).c_str(),
                    static_cast<long long>(whole - counted - kListed));
    if (o.adopt) {
        p.copy.count = static_cast<int32_t>(whole);
        p.rewrite = true;
        p.changes.push_back(past + ": adopted, the count is set to " + std::to_string(whole));
    } else {
        p.changes.push_back("not mended: " + past + " stay as they are, not part of the table (--adopt counts them)");
    }
}

// The memo file's counter against the blocks the file holds: set to the
// file's end when a memo lies past it (a writer killed before its counter
// reached the file), since the blocks records may name would be handed out
// again, and when it names blocks past the end, which are not there. Zero
// blocks past it (a killed append's) are no memo: the counter stays. A
// counter below 1 names not even the header, and every append refuses it:
// it is set to the file's end, block 0 at least.
int64_t plan_memo_counter(const Table& t, Plan& p) {
    DB_MEMO_REPORT m{};
    if (int16_t rc = DBMEMOINSPECT(t.db(), DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m); rc != 0)
        throw Failure(memo_path(t.path()), code_message(rc) + "; nothing was changed");
    const int64_t present = m.blocks_in_file, counter = m.next_block;
    bool valid = counter >= 1;
    if (valid && counter == present) return present;
    if (valid && counter < present && m.used_past_counter == 0) return counter;
    p.memo_blocks = static_cast<int32_t>(std::clamp<int64_t>(present, 1, INT32_MAX));
    std::string named = "the memo file's counter named " + std::to_string(counter) + " blocks, the file holds " +
                        std::to_string(present);
    p.changes.push_back(named + (counter < present ? " (records may name the blocks past it)" : "") +
                        ": the counter is set to " + std::to_string(p.memo_blocks));
    return p.memo_blocks;
}

// Why a memo field of a record cannot keep its block, or empty when it can:
// a block below the old counter is kept, one past it only when the memo
// there ends with its mark inside the file (its text is whole).
std::string memo_fault(const Table& t, const std::string& raw, const DB_MEMO_REPORT& m, int64_t blocks) {
    const int64_t block = m.block;
    if (block < 0) return "\"" + raw + "\" is no memo block number";
    if (block >= 1 && block < std::min<int64_t>(m.next_block, blocks)) return "";
    if (block >= 1 && block < blocks) {
        DB_MEMO_REPORT read{};
        DBMEMOINSPECT(t.db(), DB_MEMO_READ, raw.data(), static_cast<int16_t>(raw.size()), nullptr, 0, &read);
        int32_t marked = read.marked;
        if (marked == 1) return "";
        return "the memo at block " + std::to_string(block) + " (past the old counter) " +
               (marked == 0 ? "runs into the end of the memo file without its end mark" : "cannot be read");
    }
    std::string digits = raw.substr(raw.find_first_not_of(' '));
    digits.erase(digits.find_last_not_of(' ') + 1);
    return "the block \"" + digits + "\" lies outside the memo file (blocks 1 to " + std::to_string(blocks - 1) + ")";
}

// Memo fields whose block holds no memo of the file, in every record the
// new table carries, and a counter that disagrees with the file's end.
void plan_memos(const Table& t, Plan& p) {
    if (!t.facts().memo_open) return;
    int64_t blocks = plan_memo_counter(t, p);
    std::vector<Column> memos;
    for (const Column& c : t.columns())
        if (c.type == 'M' && c.offset + c.width <= t.record_length()) memos.push_back(c);
    if (memos.empty()) return;
    std::vector<char> rec = t.blank_record();
    Progress progress("reading " + table_file(t.path()), p.copy.records);
    int64_t hl = records_at(t, p);
    std::FILE* f = std::fopen(table_file(t.path()).c_str(), "rb");
    if (!f) throw Failure(table_file(t.path()), "cannot be read again; nothing was changed");
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    for (int64_t r = 1; r <= p.copy.records; ++r) {
        int64_t at = hl + (r - 1) * t.record_length();
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(rec.data(), 1, rec.size(), f) != rec.size())
            throw Failure(table_file(t.path()), "record " + std::to_string(r) + " cannot be read; nothing was changed");
        for (const Column& c : memos) {
            std::string raw(rec.data() + c.offset, static_cast<size_t>(c.width));
            DB_MEMO_REPORT m{};
            DBMEMOINSPECT(t.db(), DB_MEMO_BLOCK, raw.data(), static_cast<int16_t>(c.width), nullptr, 0, &m);
            if (m.block == 0) continue;
            std::string fault = memo_fault(t, raw, m, blocks);
            if (fault.empty()) continue;
            p.blank_memos.emplace_back(static_cast<int32_t>(r), c);
            p.changes.push_back("record " + std::to_string(r) + ", memo field " + c.key + ": " + fault +
                                ": the field is blanked");
        }
        progress.update(r);
    }
    if (!p.blank_memos.empty()) p.rewrite = true;
}

// Blanks the planned memo fields of the new table.
void blank_memos(const std::string& file, const Plan& p) {
    if (p.blank_memos.empty()) return;
    Table t(file, {}, Access::write);
    std::vector<char> rec = t.blank_record();
    for (const auto& [r, c] : p.blank_memos) {
        int16_t rc = DBREADREC(t.db(), r, rec.data());
        // A record past the count is not part of the new table: kept as is.
        if (rc == DB_ERR_EOF) continue;
        if (rc != 0 && rc != DB_ERR_DELETED) throw Failure(file, "record " + std::to_string(r) + ": " + code_message(rc));
        std::memset(rec.data() + c.offset, ' ', static_cast<size_t>(c.width));
        if (int16_t w = DBREWRITE(t.db(), rec.data()); w != 0) throw Failure(file, write_problem(w));
    }
    if (int16_t rc = t.close(); rc != 0) throw Failure(file, write_problem(rc));
}

// The memo file copied whole, its counter set anew.
void copy_memo(const std::string& from, const std::string& to, int32_t blocks) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Failure(to, "the memo file cannot be copied: " + ec.message());
    if (int16_t rc = DBMEMOCOUNTER(to.c_str(), blocks); rc != 0) throw Failure(to, write_problem(rc));
}

std::string names(const std::vector<std::string>& files) {
    std::string out;
    for (const std::string& f : files) out += (out.empty() ? "" : ", ") + f;
    return out;
}

// Builds the named indexes from the table they will serve into scratch
// files, each to take its index's name.
void rebuild_indexes(Table& from, const std::vector<IndexSpec>& specs, const std::string& dir, Renames& renames,
                     std::vector<std::unique_ptr<ScratchFile>>& made, Plan& plan) {
    for (const IndexSpec& s : specs) {
        made.push_back(std::make_unique<ScratchFile>(dir, "NDX"));
        build_index_file(from, made.back()->path(), s.file, s.expression, s.type);
        renames.add(*made.back(), s.file);
        plan.changes.push_back("the index " + s.tag + " is rebuilt" +
                               (s.left_open ? " (it was not closed after a change)" : ""));
    }
}

}  // namespace

int cmd_repair(const RepairOptions& o) {
    std::string file = table_file(o.table);
    if (read_journal(file).state == Journal::State::pending) {
        std::vector<std::string> finished = finish_renames(file);
        std::printf("%s: finished an interrupted pack or repair%s%s\n", file.c_str(),
                    finished.empty() ? "" : ": new files took the names ", names(finished).c_str());
    }
    // The indexes named, each the table's own; the rest of its own are left behind.
    IndexSet indexes = choose_indexes(o.table, o.indexes, o.indexes.empty(), "nothing was changed", IndexUse::rebuild);
    Table t(o.table, {}, Access::write);
    std::vector<IndexSpec> specs;
    std::vector<std::unique_ptr<FileHold>> holds;
    for (const std::string& tag : indexes.keep) {
        specs.push_back(index_spec(t, tag));
        holds.push_back(std::make_unique<FileHold>(specs.back().file, open_mode(Access::write)));
    }
    if (t.record_length() < 1)
        throw Failure(file, "the record length " + std::to_string(static_cast<uint16_t>(t.record_length())) +
                                " in the header is no length a record can have: no mend is sure; nothing was changed");
    Plan plan;
    plan_field_list(t, plan);
    plan_header_room(t, plan);
    plan_count(t, o, plan);
    plan_memos(t, plan);
    if (t.left_open()) {
        plan.rewrite = true;
        plan.changes.push_back("the table was not closed after a change: the mark is cleared (a record being "
                               "rewritten then may be half written; indexes kept in step with it are rebuilt "
                               "only when named)");
    }
    if (!plan.rewrite && plan.memo_blocks < 0 && specs.empty()) {
        for (const std::string& c : plan.changes) std::printf("%s: %s\n", file.c_str(), c.c_str());
        std::printf("%s: nothing to repair\n", file.c_str());
        t.close();
        return cmd_check(CheckOptions{o.table, {}});
    }
    std::string dir = directory_of(file);
    ScratchFile new_table(dir, "DBF");
    std::optional<ScratchFile> new_memo;
    if (t.facts().memo_open) new_memo.emplace(new_table, "DBT");
    if (plan.rewrite) {
        if (int16_t rc = DBCOPYTABLE(t.db(), new_table.path().c_str(), &plan.copy); rc != 0)
            throw Failure(file, write_problem(rc) + "; nothing was changed");
    }
    if (plan.memo_blocks >= 0) copy_memo(memo_path(o.table), new_memo->path(), plan.memo_blocks);
    if (plan.rewrite) blank_memos(new_table.path(), plan);
    Renames renames(file);
    if (plan.memo_blocks >= 0) renames.add(*new_memo, memo_path(o.table));
    std::vector<std::unique_ptr<ScratchFile>> new_indexes;
    if (plan.rewrite) {
        renames.add(new_table, file);
        Table repaired(new_table.path(), {}, Access::read);
        rebuild_indexes(repaired, specs, dir, renames, new_indexes, plan);
    } else {
        rebuild_indexes(t, specs, dir, renames, new_indexes, plan);
    }
    bool renumbered = plan.copy.count != t.count();
    if (!o.no_backup) renames.back_up();
    renames.commit();
    t.close();
    if (renumbered) warn_left_behind(o.table, indexes.left, false);
    for (const std::string& c : plan.changes) std::printf("%s: %s\n", file.c_str(), c.c_str());
    if (!renames.backups().empty())
        std::printf("%s: the old files are kept as %s\n", file.c_str(), names(renames.backups()).c_str());
    return cmd_check(CheckOptions{o.table, o.indexes});
}

}  // namespace tabulo::cli
