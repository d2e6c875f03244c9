// The files the commands open and make: the open modes (a writer keeps other
// writers out while readers go on), why a file cannot be opened or is no
// table, in words, and scratch files unique to one run.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "report.h"
#include "tabulo/tabulo.h"

namespace tabulo::cli {

// A command that writes opens the table and its indexes so that no other
// program can open them for writing meanwhile; readers ask the same where
// they can (Table falls back to the shared mode while another program
// writes).
enum class Access { read, write };
int16_t open_mode(Access access);

// Why file cannot be opened with mode, as a user can act on it: "no such
// file", "permission denied", "it is a directory", or that another program
// has it open under a sharing mode. "" when none of these is the reason.
std::string why_unopenable(const std::string& file, int16_t mode);

// Why a file is no dBASE table ("the file is empty", ...), or "" when its
// first bytes may be one (a damaged table is still a table).
std::string not_a_table(const std::string& file);

// The table file's header as stored (DBTABLEHEAD); one that cannot be read
// has the file size -1 and no field list (fields -1).
DB_TABLE_HEAD table_head(const std::string& file);

// A file held open in a mode that keeps other programs out, for as long as
// the object lives, without reading it (an index about to be rebuilt may no
// longer open as an index). Throws Failure saying why when it is refused.
class FileHold {
public:
    FileHold(const std::string& file, int16_t mode);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

private:
    int16_t handle_ = -1;
};

// The owner, group and permission bits of a file, which a file replacing
// it keeps.
struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
// nullopt when file does not exist (or cannot be looked at), and for a
// symlink: a file put at its name replaces the link, and no one's file is
// kept.
std::optional<Ownership> ownership_of(const std::string& file);

// A scratch file that cannot be made in its directory (permission denied,
// a read-only file system, ...): dir named whole and why in words, for a
// caller that names the file it was to replace.
struct DirectoryUnwritable : Failure {
    DirectoryUnwritable(const std::string& dir_, const std::string& why_)
        : Failure(dir_, "no file can be made in this directory: " + why_), dir(dir_), why(why_) {}
    std::string dir, why;
};

// A new file in dir with a name no other run uses: created exclusively
// (an existing name, a symlink among them, is never opened), removed by the
// destructor unless kept, and on SIGINT or SIGTERM. Throws Failure when no
// such file can be made (DirectoryUnwritable when the directory refuses it).
class ScratchFile {
public:
    ScratchFile(const std::string& dir, const std::string& extension);
    // The file of base's name with another extension, made as exclusively:
    // a scratch table's memo file, which the library names after the table.
    ScratchFile(const ScratchFile& base, const std::string& extension);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    // Renames the file over target, once it is still the file made here (not
    // replaced meanwhile); throws Failure otherwise, the scratch file removed.
    void replace(const std::string& target);
    // Gives the file the name target, which must not exist: a file another
    // program made there meanwhile is never replaced. The file gets the
    // permission bits a new file of the process gets. Throws Failure when
    // the name is taken or cannot be given; the scratch file is removed.
    void publish(const std::string& target);
    // Writes what the file holds through to the disk; throws Failure.
    void sync();
    // Gives the file the owner, group and permission bits of file, when it
    // exists, so that a replacement keeps them (a scratch file is made
    // readable by the process's user alone), as far as the process may: a
    // user other than root gives a file to no one else, and only to its own
    // groups. Returns whether the file now has file's owner.
    bool take_owner_of(const std::string& file);
    bool take_owner_of(const Ownership& who);
    // Appends text to the file; throws Failure when any of it cannot be written.
    void write(const std::string& text);
    // Stops owning the file, once it is still the file made here: it is no
    // longer removed, by the destructor or on a signal, and another step
    // (a journal of renames) takes it over. Throws Failure otherwise.
    void keep();

private:
    bool still_made_here() const;

    std::string path_;
    int fd_ = -1;   // kept open to tell the file made here from a replacement
    int slot_ = -1; // its place among the names the signal handler removes
};

// Holds SIGINT and SIGTERM back for its lifetime, while files and what
// names them must come and go together.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace tabulo::cli
