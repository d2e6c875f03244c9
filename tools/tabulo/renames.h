// Replacing a table's files (table, memo file, indexes) by new ones built
// beside them under scratch names, so that a run killed at any moment
// leaves the old files or the new ones. The new files are written through
// to the disk; then a journal beside the table lists the renames; then they
// are done in order, and the journal removed. A journal found later (a run
// killed between two renames) is finished by finish_renames: every new file
// was whole before the journal existed, so its renames can always go on.
// Only a journal this tool wrote for the table is followed: in a directory
// others can write, anyone may leave a file of the journal's name.
#pragma once

#include <string>
#include <vector>

#include "files.h"

namespace tabulo::cli {

// The journal's name for a table file: T.DBF has T.DBF.renames; where that
// name is too long for the directory, the table's name is cut short and a
// checksum of the whole name takes the rest of the room.
std::string journal_of(const std::string& table_file);

// The journal beside a table, as the tests for following it found it.
struct Journal {
    enum class State { none, pending, foreign };
    State state = State::none;
    std::string file;  // the journal's name
    std::string why;   // foreign: why it is not followed, in words
    std::vector<std::pair<std::string, std::string>> steps;  // pending: scratch and target names, in order
};
// Reads and tests the journal beside the table. It is pending when this
// tool wrote it for this table: owned by the table's owner (the user of the
// run when there is no table yet), naming only scratch files of the tool's
// pattern and the table's own files (the table, its memo file, indexes),
// each scratch file still there a regular file of the table's owner with no
// second name. Anything else of that name is foreign.
Journal read_journal(const std::string& table_file);
// Warns, once a run, that a foreign journal is ignored.
void report_foreign(const Journal& j);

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
    // Gives each new file the table's owner and its target's group and
    // permission bits, writes them through to the disk, then the journal,
    // then renames. A Failure before the journal leaves the old files (also
    // when a new file cannot be given the table's owner: a journal of
    // another owner would not be followed); after it, the journal stays for
    // finish_renames (the message says so).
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

// Throws Failure when a pending journal lies beside the table: a pack or
// repair was interrupted, and tabulo repair finishes it. A foreign one is
// reported and ignored.
void refuse_unfinished(const std::string& table_file);

// Finishes the renames of a pending journal a killed run left beside the
// table: the targets replaced now, in order (none when there is no journal,
// or a foreign one, which is reported and left alone). Throws Failure for a
// rename that fails (the journal stays).
std::vector<std::string> finish_renames(const std::string& table_file);

}  // namespace tabulo::cli
