// Indexes rebuilt from their own headers into files of the caller's
// choosing: reindex puts each in place at once, pack and repair build all of
// them beside a new table before anything takes the old names.
#pragma once

#include <string>

#include "table.h"

namespace tabulo::cli {

// What an index file's header says it indexes, read also from an index
// refused as not closed after a change.
struct IndexSpec {
    std::string tag;
    std::string file;        // TAG.NDX beside the table
    std::string expression;  // as the header holds it
    std::string type;        // as create takes it: C<len>, N or D, U for unique
    bool left_open = false;  // the header carries the mark of a change never closed
};

// The spec of the index tag of table. Throws Failure when the file does not
// exist or its header cannot be read (saying how to make it anew).
IndexSpec index_spec(const Table& t, const std::string& tag);

// Builds into file (a new, empty scratch file) the index of expression and
// key type over every live record of the open table; target names the
// index in messages. Throws Failure saying why the build stopped (for a
// unique index, the first two records with one key). Returns the header
// of the index made.
NDX_HEADER build_index_file(Table& t, const std::string& file, const std::string& target, const std::string& expression,
                      const std::string& type);

}  // namespace tabulo::cli
