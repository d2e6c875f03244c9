// The commands that make files: create (a table and its indexes), index (a
// new index built from the table) and reindex (indexes rebuilt from their
// own header). An index is built into a scratch file of the run's own and
// renamed over the old file only when the build succeeded, so a failed or
// interrupted build loses nothing; the table and the old index are held
// against other writers meanwhile.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "commands.h"
#include "api/build.h"
#include "api/keys.h"
#include "definitions.h"
#include "encoding.h"
#include "index/ndx.h"
#include "owners.h"
#include "rebuild.h"
#include "report.h"
#include "table.h"
#include "table/dbf.h"
#include "table/dbf_language.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

void refuse_existing(const std::string& file, bool force) {
    if (!force && fs::exists(file)) throw Failure(file, "the file exists already (--force replaces it)");
}

// The first two live records with equal keys for an index definition, for
// telling a user why a unique index cannot be built.
std::string duplicate_records(Table& t, const std::string& expression, int16_t key_length) {
    std::vector<char> rec = t.blank_record();
    std::map<std::string, int32_t> seen;
    char key[256];
    for (int64_t r = 1; r <= t.count(); ++r) {
        int32_t rec_no = static_cast<int32_t>(r);
        if (_dbf_get(t.dbf(), rec_no, rec.data()) != 0) continue;
        if (db_make_key(t.dbf(), expression.c_str(), rec.data(), key, sizeof key, key_length) != 0) break;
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

}  // namespace

void build_index_file(Table& t, const std::string& file, const std::string& target, const std::string& expression,
                      const std::string& type) {
    NDX* ndx = _ndx_creat(file.c_str(), expression.c_str(), type.c_str());
    if (!ndx) throw Failure(target, write_problem(DBERRORNO()) + "; the index was not built");
    std::vector<char> rec = t.blank_record();
    Progress progress("building " + target, t.count());
    int16_t rc = api::build_index(t.dbf(), ndx, rec.data(), advance, &progress);
    int16_t closed = _ndx_finish(ndx);
    progress.finish();
    if (rc == 0) rc = closed;
    // A build ends where the file ends: over a table cut short the index
    // would lack the records past the cut.
    if (rc == 0 && t.whole_records() < t.count()) rc = DB_ERR_EOF;
    if (rc != 0) throw Failure(target, build_problem(t, rc, expression, type) + "; the index was not built");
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
    // The index keeps the permissions of the file it replaces; a new one
    // gets the table's, since it holds the table's keys.
    scratch.take_mode_of(fs::exists(target) ? target : table_file(t.path()));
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
    refuse_existing(table_file(o.table), o.force);
    for (const IndexDef& d : indexes) refuse_existing(index_path(o.table, d.tag), o.force);

    std::vector<const char*> field_list, index_list;
    for (const FieldDef& f : fields) field_list.insert(field_list.end(), {f.name.c_str(), f.type.c_str()});
    field_list.push_back(nullptr);
    for (const IndexDef& d : indexes)
        index_list.insert(index_list.end(), {d.tag.c_str(), d.expression.c_str(), d.key_type.c_str()});
    index_list.push_back(nullptr);
    // The files this run makes, so that a failed creation takes them back:
    // an empty table left behind would make the next create refuse.
    std::vector<std::string> made{table_file(o.table), memo_path(o.table)};
    for (const IndexDef& d : indexes) made.push_back(index_path(o.table, d.tag));
    std::erase_if(made, [](const std::string& f) { return fs::exists(f); });
    dBASE3* db = DBCREAT(o.table.c_str(), field_list.data(), index_list.data());
    if (!db) {
        int16_t code = DBERRORNO();
        std::string file = table_file(o.table);
        if (code == DB_ERR_NDX && !indexes.empty()) file = index_path(o.table, indexes.back().tag);
        std::error_code ec;
        int removed = 0;
        for (const std::string& f : made) removed += fs::remove(f, ec);
        throw Failure(file, write_problem(code) + (removed ? "; the files it had made are removed" : ""));
    }
    int reclen = db->dbf->h.record_length;
    uint8_t driver = o.encoding.empty() ? 0 : driver_of_code_page(o.encoding);
    if (driver) dbf_set_language_driver(db->dbf, driver);
    DBCLOSE(db);
    std::printf("created %s: %zu fields, %d bytes a record", table_file(o.table).c_str(), fields.size(), reclen);
    for (size_t i = 0; i < indexes.size(); ++i)
        std::printf("%s %s (%s by %s)", i ? "," : "; indexes", indexes[i].tag.c_str(), indexes[i].key_type.c_str(),
                    indexes[i].expression.c_str());
    if (driver) std::printf("; code page %s (language driver 0x%02X)", o.encoding.c_str(), driver);
    std::printf("\n");
    if (!o.encoding.empty() && !driver)
        print_warning(table_file(o.table), "no language-driver byte names " + o.encoding +
                                               ": the table does not say which code page its texts are in (name it "
                                               "with --encoding when you read it)");
    return kExitOk;
}

int cmd_index(const IndexOptions& o) {
    check_tag(o.tag);
    Table t(o.table, {}, Access::write);
    std::string type = key_type_for(t.columns(), o.expression, o.key_type);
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
