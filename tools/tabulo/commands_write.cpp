// The commands that make files: create (a table and its indexes), index (a
// new index built from the table) and reindex (indexes rebuilt from their
// own header). An index is built under a scratch tag and renamed over the
// old file only when the build succeeded, so a failed build loses nothing.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "commands.h"
#include "api/keys.h"
#include "definitions.h"
#include "index/ndx.h"
#include "report.h"
#include "table.h"
#include "table/dbf.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScratchTag = "~TABULO~";
// A build is one library call without progress reports; above this many
// records a line on a terminal says what is going on.
constexpr int32_t kQuietRecords = 20000;

int32_t record_count(const std::string& table) {
    DBF* dbf = _dbf_ready(table.c_str(), DB_READ);
    if (!dbf) return 0;
    int32_t n = dbf->h.number_of_record;
    _dbf_finish(dbf);
    return n;
}

void refuse_existing(const std::string& file, bool force) {
    if (!force && fs::exists(file)) throw Failure(file, "the file exists already (--force replaces it)");
}

// The first two live records with equal keys for an index definition, for
// telling a user why a unique index cannot be built.
std::string duplicate_records(const std::string& table, const std::string& expression, int16_t key_length) {
    DBF* dbf = _dbf_ready(table.c_str(), DB_READ);
    if (!dbf) return "";
    std::vector<char> rec(static_cast<size_t>(dbf->h.record_length));
    std::map<std::string, int32_t> seen;
    std::string found;
    char key[256];
    for (int32_t r = 1; r <= dbf->h.number_of_record && found.empty(); ++r) {
        if (_dbf_get(dbf, r, rec.data()) != 0) continue;
        if (db_make_key(dbf, expression.c_str(), rec.data(), key, sizeof key, key_length) != 0) break;
        auto [it, fresh] = seen.emplace(std::string(key, static_cast<size_t>(key_length)), r);
        if (!fresh) found = "records " + std::to_string(it->second) + " and " + std::to_string(r) + " have the key \"" + it->first + "\"";
    }
    _dbf_finish(dbf);
    return found;
}

int16_t key_length_of(const std::string& type) {
    if (type[0] != 'C' && type[0] != 'c') return 8;
    return static_cast<int16_t>(std::atoi(type.c_str() + 1));
}

// Builds TAG.NDX from every record of the table, replacing the old file
// only on success.
void build_index(const std::string& table, int record_length, const std::string& tag,
                 const std::string& expression, const std::string& type) {
    std::string target = index_path(table, tag), scratch = index_path(table, kScratchTag);
    const char* list[] = {kScratchTag, expression.c_str(), type.c_str(), nullptr};
    std::vector<char> rec(static_cast<size_t>(record_length) + 1);
    bool told = isatty(STDERR_FILENO) && record_count(table) > kQuietRecords;
    if (told) std::fprintf(stderr, "building %s ...", target.c_str());
    int16_t rc = DBCREATNDX(table.c_str(), list, rec.data());
    if (told) std::fprintf(stderr, "\r\033[K");
    if (rc != 0) {
        std::error_code ec;
        fs::remove(scratch, ec);
        std::string why = code_message(rc);
        if (rc == DB_ERR_DUPLICATE) {
            std::string dup = duplicate_records(table, expression, key_length_of(type));
            if (!dup.empty()) why += ": " + dup;
        }
        throw Failure(target, why + "; the index was not built");
    }
    fs::rename(scratch, target);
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
    DBCLOSE(db);
    std::printf("created %s: %zu fields, %d bytes a record", table_file(o.table).c_str(), fields.size(), reclen);
    for (size_t i = 0; i < indexes.size(); ++i)
        std::printf("%s %s (%s by %s)", i ? "," : "; indexes", indexes[i].tag.c_str(), indexes[i].key_type.c_str(),
                    indexes[i].expression.c_str());
    std::printf("\n");
    return kExitOk;
}

int cmd_index(const IndexOptions& o) {
    check_tag(o.tag);
    Table t(o.table, {}, Access::read);
    std::string type = key_type_for(t.columns(), o.expression, o.key_type);
    refuse_existing(index_path(o.table, o.tag), o.force);
    int reclen = t.record_length();
    t.close();
    build_index(o.table, reclen, o.tag, o.expression, type);
    std::printf("built %s: %s by %s\n", index_path(o.table, o.tag).c_str(), type.c_str(), o.expression.c_str());
    return kExitOk;
}

int cmd_reindex(const ReindexOptions& o) {
    int reclen = Table(o.table, {}, Access::read).record_length();
    for (const std::string& tag : o.tags) {
        check_tag(tag);
        std::string file = index_path(o.table, tag);
        if (!fs::exists(file))
            throw Failure(file, "the index file does not exist (make it with 'tabulo index " + o.table + " " + tag +
                                    " EXPR')");
        NDX* ndx = _ndx_ready(file.c_str(), DB_READ);
        if (!ndx)
            throw Failure(file, code_message(DBERRORNO()) + "; its header cannot be read: rebuild it with "
                                                           "'tabulo index --force " + o.table + " " + tag + " EXPR'");
        std::string expression = ndx->h.expression;
        std::string type = ndx->h.is_num_key ? "N" : "C" + std::to_string(ndx->h.key_length);
        if (ndx->h.is_unique) type += "U";
        _ndx_finish(ndx);
        build_index(o.table, reclen, tag, expression, type);
        std::printf("rebuilt %s: %s by %s\n", file.c_str(), type.c_str(), expression.c_str());
    }
    return kExitOk;
}

}  // namespace tabulo::cli
