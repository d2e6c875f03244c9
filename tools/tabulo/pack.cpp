// pack: the table without its records marked deleted, the memo file with
// only the memos its live records name, and the table's indexes rebuilt. All
// of it is written beside the old files under scratch names and put in
// their place through a journal of renames (renames.h), so that a run
// killed at any moment leaves the old files or the new ones.
#include <strings.h>

#include <algorithm>
#include <cstdio>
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

std::string directory_of(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    return dir.empty() ? "." : dir;
}

// A table whose records cannot all be read is mended first: pack would
// lose what it cannot read.
void refuse_unreadable(const Table& t) {
    std::string file = table_file(t.path());
    if (t.count() < 0 || t.record_length() < 1 || t.whole_records() < t.count())
        throw Failure(file, t.length_problem() + "; nothing was packed: run 'tabulo repair " + file + "' first");
}

// A memo counter below 1, or below memos the file holds, makes the memos
// past it unreadable to the copy, which would then refuse them one by one
// as lying past the file; repair moves the counter and keeps them.
void refuse_stale_memo_counter(const Table& t) {
    DB_MEMO_REPORT m{};
    if (DBMEMOINSPECT(t.db(), DB_MEMO_FILE, nullptr, 0, nullptr, 0, &m) != 0) return;  // the copy says why
    if (m.next_block >= 1 && (m.next_block >= m.blocks_in_file || m.used_past_counter == 0)) return;
    std::string file = table_file(t.path());
    throw Failure(memo_path(t.path()), "the counter names " + std::to_string(m.next_block) + " blocks, the file holds " +
                                           std::to_string(m.blocks_in_file) +
                                           " (records may name the blocks past it); nothing was packed: run "
                                           "'tabulo repair " + file + "' first");
}

// Whether the file's first bytes are a dBASE III header that names a memo
// file: the version byte, a date, a field list of a field at least.
bool is_memo_table(const fs::path& p) {
    DB_TABLE_HEAD h = table_head(p.string());
    return h.version == DB_VERSION_MEMO && h.date == 1 && h.fields >= 1;
}

std::string stem_of(const std::string& name) { return name.substr(0, name.rfind('.')); }

// The memo file takes the table's name without its extension, so that
// A.B.C and A.B.D share A.B.DBT. A pack writes the memo file anew with this
// table's memos alone: another table's memo fields would name blocks no
// longer there, or other memos. Such a pack is refused.
void refuse_shared_memo(const std::string& file, const std::string& memo) {
    std::error_code ec;
    std::string stem = stem_of(fs::path(file).filename().string());
    for (const fs::directory_entry& e : fs::directory_iterator(directory_of(file), ec)) {
        std::string name = e.path().filename().string();
        if (strcasecmp(stem_of(name).c_str(), stem.c_str()) != 0 || !e.is_regular_file(ec)) continue;
        if (fs::equivalent(e.path(), file, ec) || fs::equivalent(e.path(), memo, ec) || !is_memo_table(e.path()))
            continue;
        throw Failure(file, memo + " is also the memo file of " + e.path().string() +
                                ", whose memos a pack would take out of it; nothing was packed");
    }
}

struct Tally {
    int64_t kept = 0, removed = 0, memos = 0;
};

class Packer {
public:
    Packer(Table& from, Table& to) : from_(from), to_(to), rec_(from.blank_record()) {
        for (const Column& c : from.columns())
            if (c.type == 'M') memo_cols_.push_back(c);
    }

    // Appends every live record of the old table to the new one, with its
    // memos written anew; throws Failure at the first that cannot be.
    Tally copy() {
        Tally n;
        Progress progress("packing " + table_file(from_.path()), from_.count());
        for (int64_t r = 1; r <= from_.count(); ++r) {
            int32_t rec_no = static_cast<int32_t>(r);
            int16_t rc = DBREADREC(from_.db(), rec_no, rec_.data());
            if (rc == DB_ERR_DELETED) {
                ++n.removed;
                continue;
            }
            if (rc != 0) throw Failure(table_file(from_.path()), where(rec_no) + code_message(rc) + kNothingPacked);
            if (to_.dbf()->dbt) n.memos += rewrite_memos(rec_no);
            rc = DBWRITE(to_.db(), rec_.data());
            if (rc != 0) throw Failure(table_file(from_.path()), where(rec_no) + write_problem(rc) + kNothingPacked);
            ++n.kept;
            progress.update(r);
        }
        return n;
    }

private:
    static constexpr const char* kNothingPacked = "; nothing was packed";

    static std::string where(int32_t rec_no) { return "record " + std::to_string(rec_no) + ": "; }

    // Each memo the record names, written to the new memo file; the record
    // then names the new copy. Returns the memos written.
    int rewrite_memos(int32_t rec_no) {
        int written = 0;
        for (const Column& c : memo_cols_) {
            std::string_view raw(rec_.data() + c.offset, static_cast<size_t>(c.width));
            if (raw.find_first_not_of(' ') == std::string_view::npos) continue;
            int32_t n = DBGETMEMO(from_.db(), rec_.data(), c.name.c_str(), memo_.data(), static_cast<int32_t>(memo_.size()));
            if (n >= 0 && static_cast<size_t>(n) >= memo_.size()) {
                memo_.resize(static_cast<size_t>(n) + 1);
                n = DBGETMEMO(from_.db(), rec_.data(), c.name.c_str(), memo_.data(), static_cast<int32_t>(memo_.size()));
            }
            if (n < 0)
                throw Failure(table_file(from_.path()), where(rec_no) + "memo field " + c.name + ": " +
                                                             memo_problem(static_cast<int16_t>(n)) + kNothingPacked +
                                                             " (tabulo repair blanks such memo fields)");
            int16_t rc = DBSETDATA(to_.db(), rec_.data(), c.name.c_str(), memo_.data());
            if (rc != 0) throw Failure(memo_path(from_.path()), where(rec_no) + write_problem(rc) + kNothingPacked);
            ++written;
        }
        return written;
    }

    Table& from_;
    Table& to_;
    std::vector<char> rec_;
    std::vector<char> memo_ = std::vector<char>(8192);
    std::vector<Column> memo_cols_;
};

// The blocks a table's memo file holds, the last one also when short; 0
// without a memo file open.
int64_t memo_blocks(const Table& t) {
    DB_MEMO_REPORT r{};
    return t.dbf()->dbt && DBMEMOINSPECT(t.db(), DB_MEMO_FILE, nullptr, 0, nullptr, 0, &r) == 0 ? r.blocks_in_file : 0;
}

struct MemoBlocks {
    int64_t before = 0, after = 0;
};

void report(const Table& t, const Tally& n, const std::string& memo, const MemoBlocks& blocks,
            const std::vector<IndexSpec>& specs) {
    std::string file = table_file(t.path());
    std::printf("packed %s: %lld record%s kept, %lld removed", file.c_str(), static_cast<long long>(n.kept),
                n.kept == 1 ? "" : "s", static_cast<long long>(n.removed));
    if (n.removed) std::printf(" (record numbers after the first removed one have changed)");
    if (!memo.empty())
        std::printf("; %s: %lld memo%s in %lld blocks, %lld before", memo.c_str(), static_cast<long long>(n.memos),
                    n.memos == 1 ? "" : "s", static_cast<long long>(blocks.after),
                    static_cast<long long>(blocks.before));
    for (size_t i = 0; i < specs.size(); ++i) std::printf("%s %s", i ? "," : "; rebuilt", specs[i].tag.c_str());
    std::printf("\n");
}

}  // namespace

int cmd_pack(const PackOptions& o) {
    std::string file = table_file(o.table);
    Table t(o.table, {}, Access::write);
    refuse_unreadable(t);
    // A field past the record would have its memo pointer read from beyond
    // the record's bytes.
    refuse_damaged_fields(t, "nothing was packed");
    if (t.dbf()->dbt) refuse_stale_memo_counter(t);
    if (t.dbf()->dbt) refuse_shared_memo(file, memo_path(o.table));
    IndexSet indexes = choose_indexes(o.table, o.indexes, o.no_indexes, "nothing was packed", IndexUse::rebuild);
    std::vector<IndexSpec> specs;
    std::vector<std::unique_ptr<FileHold>> holds;
    for (const std::string& tag : indexes.keep) {
        specs.push_back(index_spec(t, tag));
        holds.push_back(std::make_unique<FileHold>(specs.back().file, open_mode(Access::write)));
    }
    bool memo_kept_as_is = !t.dbf()->dbt && std::any_of(t.columns().begin(), t.columns().end(),
                                                        [](const Column& c) { return c.type == 'M'; });
    if (memo_kept_as_is)
        print_warning(file, "the memo file is not one this tool reads (the version byte names none): the memo "
                            "fields keep their block numbers and the memo file is left as it is");

    std::string dir = directory_of(file);
    ScratchFile new_table(dir, "DBF");
    // The new table's memo file, named after it as the library names it.
    std::optional<ScratchFile> new_memo;
    if (t.dbf()->h.has_memo_field == DB_VERSION_MEMO) new_memo.emplace(new_table, "DBT");
    const DB_COPY_PLAN header_alone{0, -1, 0, -1};
    if (int16_t rc = DBCOPYTABLE(t.db(), new_table.path().c_str(), &header_alone); rc != 0)
        throw Failure(file, write_problem(rc) + "; nothing was packed");
    Tally tally;
    {
        Table to(new_table.path(), {}, Access::write);
        tally = Packer(t, to).copy();
        if (int16_t rc = to.close(); rc != 0)
            throw Failure(file, "the new table cannot be closed: " + write_problem(rc) + "; nothing was packed");
    }
    Renames renames(file);
    std::string memo = t.dbf()->dbt ? memo_path(o.table) : "";
    if (!memo.empty()) renames.add(*new_memo, memo);
    renames.add(new_table, file);
    std::vector<std::unique_ptr<ScratchFile>> new_indexes;
    MemoBlocks blocks;
    {
        Table packed(new_table.path(), {}, Access::read);
        if (!memo.empty()) blocks = {memo_blocks(t), memo_blocks(packed)};
        for (const IndexSpec& s : specs) {
            new_indexes.push_back(std::make_unique<ScratchFile>(dir, "NDX"));
            build_index_file(packed, new_indexes.back()->path(), s.file, s.expression, s.type);
            renames.add(*new_indexes.back(), s.file);
        }
    }
    renames.commit();
    report(t, tally, memo, blocks, specs);
    if (tally.removed) warn_left_behind(o.table, indexes.left, o.no_indexes);
    return kExitOk;
}

}  // namespace tabulo::cli
