// A table read from standard input: spooled to a scratch file in the
// temporary directory, since the library reads tables by name and seeks in
// them. No memo file can come with it.
#pragma once

#include <memory>
#include <string>

#include "files.h"

namespace tabulo::cli {

class SpooledTable {
public:
    // Copies standard input to a new scratch table; a table whose version
    // byte names a memo file is kept as one without (its memo fields then
    // read as blanks), said in a note. Throws Failure when it cannot.
    SpooledTable();
    const std::string& path() const { return file_->path(); }

private:
    std::unique_ptr<ScratchFile> file_;
};

}  // namespace tabulo::cli
