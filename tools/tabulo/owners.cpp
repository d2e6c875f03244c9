// Choosing the indexes a write keeps in step from the library's verdicts on
// the index files beside the table.
#include "owners.h"

#include <strings.h>

#include <algorithm>

#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

// Sorts the index files beside a table into those a command opens, those it leaves behind and
// those already out of step, and words the refusals and warnings that follow. choose_indexes turns
// the library's verdict on each file into an IndexSet. A write passes that set to refuse_stale
// before it changes records, and the left tags to warn_left_behind afterwards; a rebuild skips
// refuse_stale, since stale indexes are what it mends. Tags are matched without regard to case.
bool same_tag(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The separator goes in only once out holds text: A and B with ", " give "A, B", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& tags, const char* between) {
    std::string out;
    for (const std::string& t : tags) out += (out.empty() ? "" : between) + t;
    return out;
}

std::string reindex_advice(const std::string& table, const std::vector<std::string>& tags) {
    return "'tabulo reindex " + table_file(table) + " " + joined(tags, " ") + "'";
}

void warn_undecided(const std::string& table, const std::vector<IndexFile>& files) {
    for (const IndexFile& f : files)
        if (f.verdict == DB_INDEX_UNDECIDED)
            print_warning(f.file, "cannot tell whether this index is " + table_file(table) + "'s (" + f.reason +
                                      "): it is neither written nor rebuilt");
}

// The result points into files, so it holds only while that vector is alive and unchanged; null
// means no file carries the tag.
const IndexFile* find_tag(const std::vector<IndexFile>& files, const std::string& tag) {
    auto it = std::find_if(files.begin(), files.end(), [&](const IndexFile& f) { return same_tag(f.tag, tag); });
    return it == files.end() ? nullptr : &*it;
}

}  // namespace

IndexSet choose_indexes(const std::string& table, const std::vector<std::string>& named, bool none,
                        const std::string& undone, IndexUse use) {
    std::vector<IndexFile> files = index_files(table);
    // Comes before the named tags are checked, so an undecided index that was also named is warned
    // about first and then refused below.
    warn_undecided(table, files);
    IndexSet set;
    for (const std::string& tag : named) {
        const IndexFile* f = find_tag(files, tag);
        // A tag with no file beside the table is left to the open, which says so.
        if (f && f->verdict != DB_INDEX_BELONGS && f->verdict != DB_INDEX_STALE)
            throw Failure(f->file, "the index is not " + table_file(table) + "'s (" + f->reason + "); " + undone);
        // The file's own spelling of the tag replaces the one typed.
        set.keep.push_back(f ? f->tag : tag);
    }
    bool all = named.empty() && !none;
    for (const IndexFile& f : files) {
        // Indexes of other tables and undecided ones end up in neither keep nor left, so no later
        // message advises reindexing them.
        if (f.verdict != DB_INDEX_BELONGS && f.verdict != DB_INDEX_STALE) continue;
        // With none set, keep is empty and every index of the table falls through to left.
        bool kept = all || std::any_of(set.keep.begin(), set.keep.end(), [&](const std::string& t) { return same_tag(t, f.tag); });
        if (!kept) {
            // Skipping the stale test here keeps stale a subset of keep: a stale index that is not
            // opened cannot block the write.
            set.left.push_back(f.tag);
            continue;
        }
        if (all) set.keep.push_back(f.tag);
        if (f.verdict == DB_INDEX_STALE) set.stale.push_back(f.tag);
    }
    // The limit below is on indexes opened together with a table, so a rebuild is not held to it.
    if (use == IndexUse::rebuild) return set;
    if (set.keep.size() > TABULO_MAX_INDEXES)
        throw Failure(table_file(table), std::to_string(set.keep.size()) + " indexes belong to the table (" +
                                             joined(set.keep, ", ") + "), more than the " +
                                             std::to_string(TABULO_MAX_INDEXES) +
                                             " a table is opened with; " + undone +
                                             ": name those to keep in step with --index");
    return set;
}

void refuse_stale(const std::string& table, const IndexSet& set, const std::string& undone) {
    const std::vector<std::string>& stale = set.stale;
    if (stale.empty()) return;
    bool one = stale.size() == 1;
    throw Failure(table_file(table), std::string(one ? "the index " : "the indexes ") + joined(stale, ", ") +
                                         (one ? " belongs" : " belong") + " to the table but no longer " +
                                         (one ? "matches" : "match") + " it; " + undone + ": rebuild " +
                                         (one ? "it" : "them") + " first with " + reindex_advice(table, stale));
}

void warn_left_behind(const std::string& table, const std::vector<std::string>& tags, bool none) {
    if (tags.empty()) return;
    bool one = tags.size() == 1;
    std::string list = joined(tags, ", ");
    // none changes only the wording; the caller has already picked the tags.
    std::string left = none ? std::string("written with no index (--no-indexes): ") + (one ? "its index " : "its indexes ") +
                                  list + (one ? " no longer matches" : " no longer match") + " the table"
                            : std::string(one ? "the index " : "the indexes ") + list + (one ? " is" : " are") +
                                  " beside the table but " + (one ? "was" : "were") + " not named with --index: " +
                                  (one ? "it no longer matches" : "they no longer match") + " the table";
    print_warning(table_file(table), left + " (run " + reindex_advice(table, tags) + ")");
}

}  // namespace tabulo::cli
