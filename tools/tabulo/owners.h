// The indexes a write keeps in step: the table's own, as the library tells
// them apart from other tables' (DBINDEXES), narrowed by --index or none
// with --no-indexes; and what a write says of those it left behind.
#pragma once

#include <string>
#include <vector>

namespace tabulo::cli {

// What a write opens and what it leaves out of step.
struct IndexSet {
    std::vector<std::string> keep;  // opened and kept in step (unique ones enforced)
    std::vector<std::string> left;  // the table's, not opened: they no longer match after a change
    std::vector<std::string> stale; // among keep: the table's, but out of step already
};

// What the indexes chosen are for: a write through them, which a stale one
// would put further out of step, or a rebuild, which mends a stale one.
enum class IndexUse { write, rebuild };

// The table's indexes for a write or a rebuild: every one that belongs
// (named empty and none false), those named only (each must belong), or
// none. The indexes the evidence cannot place are warned about and never
// chosen. Throws Failure, ending with undone ("nothing was imported"), for
// a named index that is not the table's, and for a write: more indexes
// than a table opens with.
IndexSet choose_indexes(const std::string& table, const std::vector<std::string>& named, bool none,
                        const std::string& undone, IndexUse use = IndexUse::write);

// A write through a stale index puts it further out of step: throws Failure
// naming the stale ones of the set and the reindex that mends them. Called
// after the open and the damage checks, whose words are the more precise.
void refuse_stale(const std::string& table, const IndexSet& set, const std::string& undone);

// Warns that the indexes left behind (none: all of them, by --no-indexes)
// no longer match the table, naming the reindex that brings them back.
void warn_left_behind(const std::string& table, const std::vector<std::string>& tags, bool none);

}  // namespace tabulo::cli
