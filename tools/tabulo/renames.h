// Replacing a table's files (table, memo file, indexes) by new ones built
// beside them under scratch names, so that a run killed at any moment
// leaves the old files or the new ones. The new files are written through
// to the disk; then a journal beside the table lists the renames; then they
// are done in order, and the journal removed. A journal found later (a run
// killed between two renames) is finished by finish_renames: every new file
// was whole before the journal existed, so its renames can always go on.
#pragma once

#include <string>
#include <vector>

#include "files.h"

namespace tabulo::cli {

// The journal's name for a table file: T.DBF has T.DBF.renames.
std::string journal_of(const std::string& table_file);

class Renames {
public:
    explicit Renames(std::string table_file);
    // Removes the backups this run made, unless the renames were done.
    ~Renames();
    Renames(const Renames&) = delete;
    Renames& operator=(const Renames&) = delete;

    // A rename of scratch over target (a file beside the table), in the
    // order added. scratch must outlive the commit.
    void add(ScratchFile& scratch, const std::string& target);
    // Keeps every target that exists as TARGET.bak before anything is
    // replaced: a second name of the same file (the rename leaves it
    // untouched), or a copy where the file system has no second names.
    // Throws Failure, the backups made so far removed, when a .bak exists.
    void back_up();
    const std::vector<std::string>& backups() const { return backups_; }
    // Writes the new files through to the disk, then the journal, then
    // renames. A Failure before the journal leaves the old files; after
    // it, the journal stays for finish_renames (the message says so).
    void commit();

private:
    struct Step {
        ScratchFile* scratch;
        std::string target;
    };
    std::string table_file_, dir_;
    std::vector<Step> steps_;
    std::vector<std::string> backups_;
    bool done_ = false;
};

// Throws Failure when a journal of renames lies beside the table: a pack or
// repair was interrupted, and tabulo repair finishes it.
void refuse_unfinished(const std::string& table_file);

// Finishes the renames of a journal a killed run left beside the table:
// the targets replaced now, in order (none when there is no journal).
// Throws Failure for a journal this tool did not write, or a rename that
// fails (the journal stays).
std::vector<std::string> finish_renames(const std::string& table_file);

}  // namespace tabulo::cli
