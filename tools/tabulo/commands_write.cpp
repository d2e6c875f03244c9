// The commands that make files: create (a table and its indexes), index (a
// new index built from the table) and reindex (indexes rebuilt from their
// own header). An index is built into a scratch file of the run's own and
// renamed over the old file only when the build succeeded, so a failed or
// interrupted build loses nothing; the table and the old index are held
// against other writers meanwhile.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "commands.h"
#include "definitions.h"
#include "encoding.h"
#include "owners.h"
#include "rebuild.h"
#include "renames.h"
#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

// A symlink counts as a file of its name, also when it leads nowhere:
// --force replaces the link, never its target.
void refuse_existing(const std::string& file, bool force) {
    std::error_code ec;
    if (!force && fs::exists(fs::symlink_status(file, ec)))
        throw Failure(file, "the file exists already (--force replaces it)");
}

std::string directory_of(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    return dir.empty() ? "." : dir;
}

// A new file gets the permission bits a file made by the run would get.
void give_new_mode(ScratchFile& f) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (std::optional<Ownership> made = ownership_of(f.path()))
        f.take_owner_of(Ownership{made->uid, made->gid, static_cast<mode_t>(0666 & ~mask)});
}

// The first two live records with equal keys for an index definition, for
// telling a user why a unique index cannot be built.
std::string duplicate_records(Table& t, const std::string& expression, int16_t key_length) {
    std::vector<char> rec = t.blank_record();
    std::map<std::string, int32_t> seen;
    char key[256];
    for (int64_t r = 1; r <= t.count(); ++r) {
        int32_t rec_no = static_cast<int32_t>(r);
        if (DBREADREC(t.db(), rec_no, rec.data()) != 0) continue;
        if (DBKEYMAKE(t.db(), expression.c_str(), rec.data(), key_length, key, sizeof key) < 0) break;
        auto [it, fresh] = seen.emplace(std::string(key, static_cast<size_t>(key_length)), rec_no);
        if (!fresh)
            return "records " + std::to_string(it->second) + " and " + std::to_string(rec_no) + " have the key \"" +
                   it->first + "\"";
    }
    return "";
}

int16_t key_length_of(const std::string& type) {
    if (type[0] != 'C' && type[0] != 'c') return 8;
    return static_cast<int16_t>(std::atoi(type.c_str() + 1));
}

// Why a build stopped, as a user can act on it.
std::string build_problem(Table& t, int16_t rc, const std::string& expression, const std::string& type) {
    std::string why = write_problem(rc);
    if (rc == DB_ERR_DUPLICATE) {
        std::string dup = duplicate_records(t, expression, key_length_of(type));
        if (!dup.empty()) why += ": " + dup;
    } else if (rc == DB_ERR_EOF) {
        why = "a record lies past the end of the table's file, which holds " + std::to_string(t.whole_records()) +
              " whole records of the " + std::to_string(t.count()) + " its header counts (the table is cut short)";
    }
    return why;
}

void advance(int32_t done, void* bar) { static_cast<Progress*>(bar)->update(done); }

// The key type of a new index of the table: the given one when it fits the
// expression's key, else that key's (C<length>, N or D), U kept.
std::string index_key_type(const Table& t, const std::string& expression, const std::string& given) {
    KeyCheck k = check_key(t, expression);
    if (k.code != 0) throw UsageError("key expression \"" + expression + "\": " + key_problem(t, k));
    std::string type = given;
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string own = k.info.key_type == 'C' ? "C" + std::to_string(k.info.key_length) : std::string(1, k.info.key_type);
    if (!type.empty() && type != "U") {
        std::string why = key_type_problem(type);
        if (why.empty() && (type[0] == 'C') != (k.info.key_type == 'C')) why = "the expression's key is " + own;
        if (!why.empty()) throw UsageError("key type \"" + given + "\": " + why);
        return type;
    }
    if (k.info.key_type == 'C' && !key_taken(k.info.key_length))
        throw UsageError("key expression \"" + expression + "\": its key of blank fields has " +
                         std::to_string(k.info.key_length) + " characters, an index 1 to " +
                         std::to_string(longest_key()) + ": give the key type (such as C20)");
    return type.empty() ? own : own + "U";
}

}  // namespace

NDX_HEADER build_index_file(Table& t, const std::string& file, const std::string& target, const std::string& expression,
                            const std::string& type) {
    // An expression the table cannot evaluate is said as the key's problem,
    // before any file is made.
    if (KeyCheck k = check_key(t, expression); k.code != 0)
        throw Failure(target, "key expression \"" + expression + "\": " + key_problem(t, k) + "; the index was not built");
    Progress progress("building " + target, t.count());
    NDX_HEADER made{};
    int16_t rc = DBBUILDNDX(t.db(), file.c_str(), expression.c_str(), type.c_str(), advance, &progress, &made);
    progress.finish();
    // A build ends where the file ends: over a table cut short the index
    // would lack the records past the cut.
    if (rc == 0 && t.whole_records() < t.count()) rc = DB_ERR_EOF;
    if (rc != 0) throw Failure(target, build_problem(t, rc, expression, type) + "; the index was not built");
    return made;
}

namespace {

// Builds TAG.NDX from every record of the open table, replacing the old file
// only when the build succeeded.
void build_index(Table& t, const std::string& tag, const std::string& expression, const std::string& type) {
    std::string target = index_path(t.path(), tag);
    std::string dir = fs::path(table_file(t.path())).parent_path().string();
    std::optional<ScratchFile> made;
    try {
        made.emplace(dir.empty() ? "." : dir, "NDX");
    } catch (const DirectoryUnwritable& d) {
        throw Failure(target, "cannot write in the table's directory " + d.dir + ": " + d.why + "; the index was not built");
    }
    ScratchFile& scratch = *made;
    // The index keeps the owner and permissions of the file it replaces; a
    // new one gets the table's, since it holds the table's keys.
    scratch.take_owner_of(fs::exists(target) ? target : table_file(t.path()));
    build_index_file(t, scratch.path(), target, expression, type);
    scratch.replace(target);
}

// Rebuilds one index from the expression and key type in its own header,
// also when it was left marked as not closed after a change.
void rebuild(Table& t, const std::string& tag) {
    IndexSpec s = index_spec(t, tag);
    FileHold hold(s.file, open_mode(Access::write));
    build_index(t, tag, s.expression, s.type);
    std::printf("rebuilt %s: %s by %s%s\n", s.file.c_str(), s.type.c_str(), s.expression.c_str(),
                s.left_open ? " (it had been left as not closed after a change)" : "");
}

}  // namespace

int cmd_create(const CreateOptions& o) {
    std::vector<FieldDef> fields;
    for (const std::string& f : o.fields) {
        fields.push_back(parse_field(f));
        for (size_t i = 0; i + 1 < fields.size(); ++i)
            if (strcasecmp(fields[i].name.c_str(), fields.back().name.c_str()) == 0)
                throw UsageError("field \"" + fields.back().name + "\" is named twice");
    }
    std::vector<Column> cols = columns_of(fields);
    std::vector<IndexDef> indexes;
    for (const std::string& i : o.indexes) {
        IndexDef d = parse_index(i);
        d.key_type = key_type_for(cols, d.expression, d.key_type);
        indexes.push_back(d);
    }
    if (indexes.size() > 7) throw UsageError("a table is opened with at most 7 indexes");
    std::string file = table_file(o.table);
    bool has_memo = std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) { return f.type == "M"; });
    refuse_existing(file, o.force);
    // Tables whose names differ after the last dot share a memo file.
    if (has_memo) refuse_existing(memo_path(o.table), o.force);
    for (const IndexDef& d : indexes) refuse_existing(index_path(o.table, d.tag), o.force);
    refuse_unfinished(file);

    std::vector<const char*> field_list;
    for (const FieldDef& f : fields) field_list.insert(field_list.end(), {f.name.c_str(), f.type.c_str()});
    field_list.push_back(nullptr);
    // The files are made under scratch names and put in place as pack puts
    // its files: a failure or a kill leaves what was there, and a name that
    // is a symlink is replaced, its target left alone.
    std::string dir = directory_of(file);
    ScratchFile new_table(dir, "DBF");
    std::optional<ScratchFile> new_memo;
    if (has_memo) new_memo.emplace(new_table, "DBT");
    const char* no_indexes[] = {nullptr};
    dBASE3* db = DBCREAT(new_table.path().c_str(), field_list.data(), no_indexes);
    if (!db) throw Failure(file, write_problem(DBERRORNO()) + "; nothing was created");
    int reclen = db->dbf->h.record_length;
    uint8_t driver = o.encoding.empty() ? 0 : driver_of_code_page(o.encoding);
    if (driver) DBSETLANGUAGE(db, driver);
    DBCLOSE(db);
    Renames renames(file);
    if (has_memo) renames.add(*new_memo, memo_path(o.table));
    renames.add(new_table, file);
    std::vector<std::unique_ptr<ScratchFile>> new_indexes;
    {
        Table made(new_table.path(), {}, Access::read);
        for (IndexDef& d : indexes) {
            new_indexes.push_back(std::make_unique<ScratchFile>(dir, "NDX"));
            // The key type as made: the one the library gave the expression's key.
            NDX_HEADER h =
                build_index_file(made, new_indexes.back()->path(), index_path(o.table, d.tag), d.expression, d.key_type);
            d.key_type = key_type_of(h, made.db());
            renames.add(*new_indexes.back(), index_path(o.table, d.tag));
        }
    }
    give_new_mode(new_table);
    if (new_memo) give_new_mode(*new_memo);
    for (auto& i : new_indexes) give_new_mode(*i);
    renames.commit();
    // A code page no byte names goes to a .cpg file, as shapefile tables carry it.
    const char* cpg = !driver && !o.encoding.empty() ? cpg_name(o.encoding) : nullptr;
    bool cpg_written = cpg && write_cpg(file, cpg);
    std::printf("created %s: %zu fields, %d bytes a record", table_file(o.table).c_str(), fields.size(), reclen);
    for (size_t i = 0; i < indexes.size(); ++i)
        std::printf("%s %s (%s by %s)", i ? "," : "; indexes", indexes[i].tag.c_str(), indexes[i].key_type.c_str(),
                    indexes[i].expression.c_str());
    if (driver) std::printf("; code page %s (language driver 0x%02X)", o.encoding.c_str(), driver);
    if (cpg_written) std::printf("; code page %s (named by its .cpg file)", cpg);
    std::printf("\n");
    if (!o.encoding.empty() && !driver && !cpg)
        print_warning(table_file(o.table), "no language-driver byte names " + o.encoding +
                                               ": the table does not say which code page its texts are in (name it "
                                               "with --encoding when you read it)");
    return kExitOk;
}

int cmd_index(const IndexOptions& o) {
    check_tag(o.tag);
    Table t(o.table, {}, Access::write);
    std::string type = index_key_type(t, o.expression, o.key_type);
    std::string target = index_path(o.table, o.tag);
    refuse_existing(target, o.force);
    std::optional<FileHold> hold;
    if (fs::exists(target)) hold.emplace(target, open_mode(Access::write));
    build_index(t, o.tag, o.expression, type);
    std::printf("built %s: %s by %s\n", target.c_str(), type.c_str(), o.expression.c_str());
    return kExitOk;
}

// Every index named (by default every one of the table's) is rebuilt that
// can be, and only the table's own: another table's would take this
// table's keys. Each failure is reported.
int cmd_reindex(const ReindexOptions& o) {
    for (const std::string& tag : o.tags) check_tag(tag);
    std::vector<IndexFile> files = index_files(o.table);
    std::vector<std::string> tags = o.tags;
    if (tags.empty()) {
        tags = choose_indexes(o.table, {}, false, "nothing was rebuilt", IndexUse::rebuild).keep;
        if (tags.empty()) throw Failure(table_file(o.table), "no index beside the table is its own: nothing was rebuilt");
    }
    Table t(o.table, {}, Access::write);
    int failed = 0;
    for (const std::string& tag : tags) {
        try {
            IndexSpec spec = index_spec(t, tag);  // refuses a file missing or unreadable first
            auto it = std::find_if(files.begin(), files.end(),
                                   [&](const IndexFile& f) { return strcasecmp(f.tag.c_str(), tag.c_str()) == 0; });
            if (it != files.end() && it->verdict != DB_INDEX_BELONGS && it->verdict != DB_INDEX_STALE)
                throw Failure(spec.file, "the index is not " + table_file(o.table) + "'s (" + it->reason + "); not rebuilt");
            rebuild(t, tag);
        } catch (const Failure& f) {
            print_error(f.file, f.what());
            ++failed;
        }
    }
    return failed ? kExitProblem : kExitOk;
}

}  // namespace tabulo::cli
