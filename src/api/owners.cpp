// Which index files beside a table are the table's (DBINDEXES): the tables
// of the directory that can make an index's keys are its candidates; a sole
// candidate owns it, several are told apart by entries sampled across the
// index (each must name a record of the owner that makes exactly its key).
// The owner's own records, sampled across the table, must be found in it:
// an index that misses them, or holds other keys, is stale.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/handle.h"
#include "api/keys.h"
#include "common/buffers.h"
#include "common/error.h"
#include "common/fname.h"
#include "api/share.h"
#include "host/host.h"
#include "index/ndx.h"
#include "index/ndx_format.h"
#include "memo/dbt.h"
#include "table/dbf.h"

static_assert(sizeof(DB_INDEX_FILE) == 4 * TABULO_PATH_MAX + 2, "DB_INDEX_FILE as the header lays it out");

namespace tabulo::api {
namespace {

namespace fs = std::filesystem;

constexpr int kSample = 64;             // entries and records compared, at most
constexpr int32_t kEqualRun = 1 << 16;  // steps over equal keys before a record counts as found

struct TableCloser {
    void operator()(DBF* dbf) const { _dbf_finish(dbf); }
};
struct IndexCloser {
    void operator()(NDX* ndx) const { _ndx_finish(ndx); }
};
using OpenTable = std::unique_ptr<DBF, TableCloser>;
using OpenIndex = std::unique_ptr<NDX, IndexCloser>;

// A table of the directory by its header and descriptors alone, its files
// closed: a folder may hold more tables than a process may have files open.
// A candidate's file is opened again while its records are sampled.
struct Beside {
    std::string file, name;  // the path, and the name alone for reasons
    OpenTable dbf;           // null when it cannot be read
    bool self = false;
};

void close_files(DBF* dbf) {
    if (dbf->dbt) _dbt_finish(dbf->dbt);  // keys are never made of memos
    dbf->dbt = nullptr;
    host::ops().close(dbf->fd);
    dbf->fd = -1;
}

struct Entry {
    std::string key;
    int32_t rec_no;
};

// Whether the table can make the keys of the index's expression, the plan
// in *plan then; or it lacks a field the expression names; or it has them
// but the key builder refuses the expression (a field of another type, a
// function it does not know). The one test of it: the key builder's.
enum class Evaluates { yes, lacks, refused };
Evaluates can_evaluate(DBF* dbf, const NDX_HEADER& h, KeyPlan* plan) {
    int16_t rc = key_plan(dbf, h.expression, kKeyBuf, h.key_length, plan);
    return rc == 0 ? Evaluates::yes : rc == DB_ERR_NAME ? Evaluates::lacks : Evaluates::refused;
}

// File names compare as DOS compares them: ASCII letters in either case.
bool same_name(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool has_extension(const fs::path& p, const char* ext) { return same_name(p.extension().string(), ext); }

// The files of the directory with the extension, scratch files (~...) and
// all but regular files left out; false when it cannot be listed.
bool files_with(const fs::path& dir, const char* ext, std::vector<fs::path>* out) {
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kind;
        if (has_extension(p, ext) && !p.stem().empty() && !p.filename().string().starts_with("~") &&
            it->is_regular_file(kind))
            out->push_back(dir.empty() ? p.filename() : p);  // as named: "./" may take a long name past the limit
    }
    return !ec;
}

// The tables of the directory, each opened to read when it can be; the
// table asked about among them (its own file, or the one its name reaches
// when no file has exactly that name).
std::vector<Beside> tables_beside(const std::vector<fs::path>& files, const fs::path& own) {
    std::vector<Beside> out;
    for (const fs::path& p : files) {
        Beside b{p.string(), p.filename().string(), nullptr, false};
        b.self = p.filename() == own.filename();
        b.dbf.reset(_dbf_ready(b.file.c_str(), DB_READ | DB_DENY_NONE));
        if (b.dbf) close_files(b.dbf.get());
        out.push_back(std::move(b));
    }
    if (std::none_of(out.begin(), out.end(), [](const Beside& b) { return b.self; }))
        for (Beside& b : out)
            if (same_name(b.name, own.filename().string())) b.self = true;
    return out;
}

// The entry found by descending from the root to the fraction f (0 <= f <
// 1) of the index's key order: at each level the child that fraction falls
// in, the rest of it carried to the next. 0 with *e filled, DB_ERR_EOF for
// an empty index, or the code of a block that cannot be read.
int16_t entry_at(NDX* ndx, double f, Entry* e) {
    int32_t block = ndx->h.root_block;
    for (ndx->p_index = 0; ndx->p_index < ndx::kSearchLevels; ++ndx->p_index) {
        if (int16_t rc = _ndx_read_block(ndx, block)) return rc == DB_ERR_EOF ? int16_t{DB_ERR_IO} : rc;
        int32_t n = ndx::entries_of(__ndx_buff);
        if (n == 0) return DB_ERR_EOF;  // only the root of an empty index is empty
        int32_t i = std::min(n - 1, static_cast<int32_t>(f * n));
        f = f * n - i;
        const uint8_t* at = ndx::entry(ndx, __ndx_buff, i);
        if (!ndx::is_branch(__ndx_buff)) {
            e->key.assign(reinterpret_cast<const char*>(ndx::key_of(at)), static_cast<size_t>(ndx->h.key_length));
            e->rec_no = ndx::record_of(at);
            return 0;
        }
        block = ndx::child_of(at);
    }
    return DB_ERR_DEPTH;
}

// Up to kSample entries spread evenly over the index's key order, the first
// one included: each a descent from the root, so that the cost is bounded
// by the sample and the depth, not the index's size. 0, or the code of a
// block that cannot be read.
int16_t sample_entries(NDX* ndx, std::vector<Entry>& out) {
    for (int k = 0; k < kSample; ++k) {
        Entry e;
        int16_t rc = entry_at(ndx, static_cast<double>(k) / kSample, &e);
        if (rc == DB_ERR_EOF && k == 0) return 0;
        if (rc != 0) return rc;
        // A small index gives one entry to several fractions.
        if (out.empty() || out.back().rec_no != e.rec_no || out.back().key != e.key) out.push_back(std::move(e));
    }
    return 0;
}

// The live records sampled across a table against an index (coverage()).
struct Coverage {
    int32_t missing = 0;
    int sampled = 0, keyed = 0;
};

// How many sampled entries name a record of the table that makes their key,
// and the first that does not (-1 when every one does); counting stops
// there when first_only.
struct Fit {
    int matched = 0, first_bad = -1;
    Coverage records;  // the table's records against the index
    bool unread = false;  // the table could not be opened again, or no longer makes the keys
};
Fit fit_of(DBF* dbf, const KeyPlan& plan, const std::vector<Entry>& entries, bool first_only) {
    std::vector<char> rec(static_cast<size_t>(std::max<int16_t>(dbf->h.record_length, 1)));
    char key[kKeyBuf];
    Fit fit;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        int16_t rc = e.rec_no < 1 || e.rec_no > dbf->h.number_of_record ? int16_t{DB_ERR_EOF}
                                                                         : _dbf_get(dbf, e.rec_no, rec.data());
        if (rc == 0 || rc == DB_ERR_DELETED) key_from_plan(plan, rec.data(), key);
        if ((rc == 0 || rc == DB_ERR_DELETED) && std::memcmp(key, e.key.data(), e.key.size()) == 0)
            ++fit.matched;
        else if (fit.first_bad < 0)
            fit.first_bad = static_cast<int>(i);
        if (first_only && fit.first_bad >= 0) break;
    }
    return fit;
}

// Whether the index holds the entry (key, rec_no), the key under another
// record number only, or not the key at all.
enum class Held { entry, key, none };
Held holds(NDX* ndx, const char* key, int32_t rec_no) {
    int32_t at = 0;
    size_t len = static_cast<size_t>(ndx->h.key_length);
    int16_t rc = _ndx_find(ndx, key, &at);
    if (rc != 0) return Held::none;
    for (int32_t steps = 0; rc == 0 && std::memcmp(__ndx_key, key, len) == 0; ++steps) {
        if (at == rec_no || steps >= kEqualRun) return Held::entry;
        rc = _ndx_next(ndx, ndx->p[ndx->p_index].block, &at);
    }
    return Held::key;
}

// What live records sampled across the table (the last one included:
// records appended past the index show there first) say of the index: the
// first without its entry (0 when none), and how many of those sampled have
// their key in it at all, under any record number.
Coverage coverage(DBF* dbf, NDX* ndx, const KeyPlan& plan) {
    int32_t count = dbf->h.number_of_record;
    std::vector<char> rec(static_cast<size_t>(std::max<int16_t>(dbf->h.record_length, 1)));
    char key[kKeyBuf];
    int32_t step = std::max<int32_t>(1, count / kSample);
    Coverage c;
    for (int64_t r = count; r >= 1; r -= step) {
        int32_t rec_no = static_cast<int32_t>(r);
        if (_dbf_get(dbf, rec_no, rec.data()) != 0) continue;  // deleted records need no entry
        key_from_plan(plan, rec.data(), key);
        Held held = holds(ndx, key, rec_no);
        ++c.sampled;
        if (held != Held::none) ++c.keyed;
        if (held != Held::entry && c.missing == 0) c.missing = rec_no;
    }
    return c;
}

struct Verdict {
    int16_t code;
    std::string owner, reason;
};

std::string expression_of(const NDX_HEADER& h) {
    std::string e(h.expression, strnlen(h.expression, sizeof h.expression));
    return e.substr(0, e.find(' '));
}

std::string names(const std::vector<const Beside*>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) out += (i ? (i + 1 == list.size() ? " and " : ", ") : "") + list[i]->name;
    return out;
}

// What the index's entries say against one candidate owner: "" when it is
// in step with it, else why not; *fit tells how far the sampled entries
// name its records. A quick look stops at the first entry that does not:
// the reason is the same, the counts (which only rank candidates none of
// which every entry fits) are not.
std::string against(const Beside& b, NDX* ndx, const std::vector<Entry>& entries, Fit* fit, bool quick) {
    *fit = Fit{};
    KeyPlan plan;
    OpenTable live(_dbf_ready(b.file.c_str(), DB_READ | DB_DENY_NONE));
    if (!live || can_evaluate(live.get(), ndx->h, &plan) != Evaluates::yes) {
        fit->unread = true;
        fit->first_bad = 0;
        return b.name + " cannot be read again";
    }
    *fit = fit_of(live.get(), plan, entries, quick);
    if (!quick || fit->first_bad < 0) fit->records = coverage(live.get(), ndx, plan);
    if (fit->first_bad >= 0) {
        int32_t rec_no = entries[static_cast<size_t>(fit->first_bad)].rec_no;
        return "its entry for record " + std::to_string(rec_no) +
               (rec_no > live->h.number_of_record ? " names a record past the table's end"
                                                  : " holds another key than the record makes");
    }
    if (int32_t missing = fit->records.missing)
        return "record " + std::to_string(missing) + " of " + b.name + " has no entry for its key";
    return "";
}

// The one candidate that scores best, at least half of what it could, and
// more than any other; score(i) gives candidate i's score and its most.
// A candidate that could score nothing (no records sampled) takes no part.
template <class Score>
const Beside* standing_out(const std::vector<const Beside*>& can, Score score) {
    size_t best = can.size();
    bool tie = false;
    for (size_t i = 0; i < can.size(); ++i) {
        auto [got, most] = score(i);
        if (most <= 0) continue;
        if (best == can.size()) {
            best = i;
            continue;
        }
        auto [best_got, best_most] = score(best);
        int64_t mine = int64_t{got} * best_most, theirs = int64_t{best_got} * most;  // got/most against the best's
        if (mine > theirs) best = i, tie = false;
        else if (mine == theirs) tie = true;
    }
    if (best == can.size()) return nullptr;
    auto [got, most] = score(best);
    return got > 0 && 2 * got >= most && !tie ? can[best] : nullptr;
}

// Among several candidates, the owner the entries name: the one they all fit
// (when several do, the one the index is in step with: for an empty index,
// the one table without live records), else the one most of them fit, else
// (records renumbered under the index, as by a pack without it) the one
// whose sampled records most have their keys in it.
const Beside* named_owner(const std::vector<const Beside*>& can, const std::vector<Fit>& fits,
                          const std::vector<bool>& in_step, int sampled) {
    std::vector<size_t> whole, stepping;
    for (size_t i = 0; i < can.size(); ++i)
        if (fits[i].first_bad < 0) {
            whole.push_back(i);
            if (in_step[i]) stepping.push_back(i);
        }
    if (whole.size() == 1) return can[whole[0]];
    if (!whole.empty()) return stepping.size() == 1 ? can[stepping[0]] : nullptr;
    if (const Beside* b = standing_out(can, [&](size_t i) { return std::pair{fits[i].matched, sampled}; })) return b;
    return standing_out(can, [&](size_t i) { return std::pair{fits[i].records.keyed, fits[i].records.sampled}; });
}

Verdict judge(const std::string& file, std::vector<Beside>& tables) {
    NDX_HEADER h{};
    bool left_open = false;
    if (int16_t rc = ndx_peek_header(file.c_str(), &h, &left_open); rc != 0)
        return {DB_INDEX_UNDECIDED, "", std::string("its header cannot be read as an index's (") + error_text(rc) + ")"};
    std::string expr = expression_of(h);
    std::vector<const Beside*> can;
    const Beside* self = nullptr;
    bool unread = false, self_refused = false;
    for (const Beside& b : tables) {
        KeyPlan plan;
        Evaluates fit = b.dbf ? can_evaluate(b.dbf.get(), h, &plan) : Evaluates::refused;
        if (b.self) self = &b, self_refused = fit == Evaluates::refused;
        if (!b.dbf) unread = true;
        else if (fit == Evaluates::yes) can.push_back(&b);
    }
    bool self_can = self && std::find(can.begin(), can.end(), self) != can.end();
    // Its fields are the table's but its keys cannot be made here: it may be
    // the table's all the same.
    if (self_refused)
        return {DB_INDEX_UNDECIDED, "", "this table has the fields of its expression (" + expr + ") but cannot make its keys"};
    if (!self_can) {
        std::string who = can.size() == 1 ? can[0]->name : "";
        return {DB_INDEX_OTHER, who, "this table cannot make its keys (" + expr + ")" +
                                         (can.empty() ? "" : "; " + names(can) + (can.size() == 1 ? " can" : " can make them"))};
    }
    bool sole = can.size() == 1;
    std::string among = sole ? "only this table of those beside it can make its keys (" + expr + ")"
                             : names(can) + " can all make its keys (" + expr + ")";
    // Opened as it is, a left-open mark too: its entries are still evidence
    // of whose records it was made from.
    OpenIndex ndx(_ndx_open(file.c_str(), DB_READ | DB_DENY_NONE));
    if (ndx) ndx->h = h;
    std::vector<Entry> entries;
    int16_t walked = ndx ? sample_entries(ndx.get(), entries) : last_error();
    if (walked != 0) {
        std::string why = std::string("its entries cannot be read (") + error_text(walked) + ")";
        return sole ? Verdict{DB_INDEX_STALE, self->name, among + ", but " + why}
                    : Verdict{DB_INDEX_UNDECIDED, "", among + ", and " + why};
    }
    const std::string marked = "it was not closed after a change";
    if (sole) {
        Fit fit;
        std::string why = against(*self, ndx.get(), entries, &fit, false);
        if (why.empty() && !left_open) return {DB_INDEX_BELONGS, self->name, among + ", and its entries agree with it"};
        // A table beside that cannot be read might be the owner the entries name.
        if ((unread && fit.first_bad >= 0) || fit.unread)
            return {DB_INDEX_UNDECIDED, "", among + ", but " + why + ", and a table beside it cannot be read"};
        return {DB_INDEX_STALE, self->name, among + ", but " + (why.empty() ? marked : why)};
    }
    std::vector<Fit> fits(can.size());
    std::vector<bool> in_step(can.size());
    std::string self_why;
    // Most candidates are told apart by their first misfit; all are looked
    // at in full only when none fits every entry, to rank them.
    for (bool quick : {true, false}) {
        bool any_whole = false;
        for (size_t i = 0; i < can.size(); ++i) {
            std::string why = against(*can[i], ndx.get(), entries, &fits[i], quick);
            if (fits[i].unread) return {DB_INDEX_UNDECIDED, "", among + ", but " + why};
            in_step[i] = why.empty();
            any_whole = any_whole || fits[i].first_bad < 0;
            if (can[i] == self) self_why = why;
        }
        if (any_whole) break;
    }
    const Beside* owner = named_owner(can, fits, in_step, static_cast<int>(entries.size()));
    if (!owner) return {DB_INDEX_UNDECIDED, "", among + ", and its sampled entries single out none of them"};
    std::string named = among + ", and its entries name records of " + owner->name + " holding those keys";
    if (owner != self) return {DB_INDEX_OTHER, owner->name, named};
    if (left_open && self_why.empty()) self_why = marked;
    return self_why.empty() ? Verdict{DB_INDEX_BELONGS, self->name, named}
                            : Verdict{DB_INDEX_STALE, self->name, named + ", but " + self_why};
}

// For each index file, the name of the file listed beside it that is the
// same file (a symbolic or hard link), under which it is judged: that one
// not a link when there is one, else the first; "" for the file judged. A
// write then never opens one file twice under two tags. Only links are
// compared, so that a folder of plain files costs no comparisons.
std::vector<std::string> other_names(const std::vector<fs::path>& files) {
    std::vector<std::string> out(files.size());
    std::vector<bool> linked(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        linked[i] = fs::is_symlink(files[i], ec) || fs::hard_link_count(files[i], ec) > 1;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!linked[i]) continue;
        std::error_code kind;
        bool is_link = fs::is_symlink(files[i], kind);
        for (size_t j = 0; j < files.size() && out[i].empty(); ++j) {
            std::error_code ec;
            if (j == i || !out[j].empty() || !fs::equivalent(files[i], files[j], ec)) continue;
            // Judged under j: j is no symbolic link and i is, or both alike and j first.
            bool j_link = fs::is_symlink(files[j], ec);
            if ((is_link && !j_link) || (is_link == j_link && j < i)) out[i] = files[j].filename().string();
        }
    }
    return out;
}

// Why an index file is not judged at all: a second name of a file listed
// (other_names); a symbolic link to a file elsewhere, which a write would
// go through to another folder's file (a link planted in a shared folder
// must not steer writes there); or a name that no tag reaches: longer than
// a tag, or only in case apart from another. Tags are looked up
// in any case, the exact TAG.NDX first; a file whose name differs from
// another's only in case and is not that exact form is reached by no tag.
// "" for a file to judge.
std::vector<std::string> not_judged(const std::vector<fs::path>& files) {
    std::vector<std::string> out(files.size());
    std::vector<std::string> same = other_names(files);
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].filename().string();
        if (files[i].stem().string().size() > kTagMax)
            out[i] = "its name is longer than a tag's " + std::to_string(kTagMax) + " characters, so no tag opens it";
        bool exact = name == files[i].stem().string() + ".NDX";
        for (size_t j = 0; j < files.size() && !exact && out[i].empty(); ++j)
            if (j != i && same_name(name, files[j].filename().string()))
                out[i] = "its name differs only in case from " + files[j].filename().string() +
                         ", and a tag cannot name it apart";
        if (out[i].empty() && !same[i].empty()) out[i] = "it is the file " + same[i] + ", judged under that name";
        std::error_code ec;
        if (out[i].empty() && fs::is_symlink(files[i], ec))
            out[i] = "it is a symbolic link to " + fs::read_symlink(files[i], ec).string() +
                     ", and writes never go through one";
    }
    return out;
}

void copy_text(char* dst, size_t size, const std::string& text) {
    std::snprintf(dst, size, "%s", text.c_str());
}

}  // namespace
}  // namespace tabulo::api

using namespace tabulo;

extern "C" TABULO_API int16_t DBINDEXES(const char* database, DB_INDEX_FILE* list, int16_t size) {
    if (!database || size < 0 || (size > 0 && !list)) return TB_FAIL(DB_ERR_NODESC, "DINDEXES");
    char own[TABULO_PATH_MAX];
    if (int16_t rc = _make_fname(database, "DBF", own)) return rc;
    // The table and its indexes are judged between two steps of the
    // programs writing them, never in the middle of one (api/share.h).
    struct Between {
        int16_t fd;
        ~Between() {
            if (fd >= 0) host::ops().close(fd);  // gives the lock up
        }
    } between{host::ops().open(own, DB_READ)};
    if (between.fd >= 0 && host::ops().step_lock(between.fd, 1, api::kDefaultTimeout) != 0)
        return TB_FAIL(DB_ERR_BUSY, "DINDEXES");
    try {
        namespace fs = std::filesystem;
        fs::path own_path(own), dir = own_path.parent_path();
        std::vector<fs::path> dbfs, files;
        if (!api::files_with(dir, ".DBF", &dbfs) || !api::files_with(dir, ".NDX", &files))
            return TB_FAIL(DB_ERR_IO, "DINDEXES");
        std::vector<api::Beside> tables = api::tables_beside(dbfs, own_path);
        if (std::none_of(tables.begin(), tables.end(), [](const api::Beside& b) { return b.self && b.dbf; }))
            return TB_FAIL(DB_ERR_DBF, "DINDEXES");
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.stem() < b.stem(); });
        std::vector<std::string> skip = api::not_judged(files);
        int16_t n = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const fs::path& f = files[i];
            if (n < size) {
                api::Verdict v = skip[i].empty() ? api::judge(f.string(), tables)
                                                 : api::Verdict{DB_INDEX_UNDECIDED, "", skip[i]};
                DB_INDEX_FILE& out = list[n];
                std::memset(&out, 0, sizeof out);
                api::copy_text(out.tag, sizeof out.tag, f.stem().string());
                api::copy_text(out.file, sizeof out.file, f.string());
                api::copy_text(out.owner, sizeof out.owner, v.owner);
                api::copy_text(out.reason, sizeof out.reason, v.reason);
                out.verdict = v.code;
            }
            if (n == INT16_MAX) break;
            ++n;
        }
        return n;
    } catch (const std::bad_alloc&) {
        return TB_FAIL(DB_ERR_NOMEM, "DINDEXES");
    } catch (const std::exception&) {
        return TB_FAIL(DB_ERR_IO, "DINDEXES");
    }
}
