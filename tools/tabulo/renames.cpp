// The journal of renames and its two readers: the run that writes it and
// does the renames, and finish_renames after a run killed in between. The
// journal is a text file, a first line naming it and one line per rename,
// "SCRATCH<tab>TARGET", both file names in the table's directory; the tests
// in read_journal tell it from a file of its name that anyone else left.
#include "renames.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "report.h"
#include "table.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstLine = "tabulo renames";
constexpr const char* kSuffix = ".renames";
constexpr off_t kLargestJournal = 64 * 1024;  // a first line and a few renames; anything larger is not one

std::string directory_of(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string name_of(const std::string& file) { return fs::path(file).filename().string(); }

// A directory's entries written through, so that a rename or a new name in
// it survives a crash of the machine. False when the disk refuses it.
bool sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system with nothing to sync
    ::close(fd);
    return synced;
}

// The test seam for kills between renames: TABULO_KILL_AFTER_RENAMES=k ends
// the run with SIGKILL once the journal is written and k renames are done.
void killed_here_for_tests(size_t done) {
    const char* at = std::getenv("TABULO_KILL_AFTER_RENAMES");
    if (at && *at && std::strtoul(at, nullptr, 10) == done) std::raise(SIGKILL);
}

// A name a journal may hold: a file of the table's directory, on one line.
bool plain_name(const std::string& name) {
    return !name.empty() && name.find_first_of("/\t\n\r") == std::string::npos && name != "." && name != "..";
}

void rename_one(const std::string& dir, const std::string& from, const std::string& to, const std::string& journal) {
    std::string target = (fs::path(dir) / to).string();
    if (::rename((fs::path(dir) / from).c_str(), target.c_str()) != 0)
        throw Failure(target, std::string("the new file cannot take this name: ") + std::strerror(errno) +
                                  "; the journal " + journal + " is kept: run tabulo repair to finish it");
}

// A copy is the run's user's: it gets the owner and group of the file it
// copies where the process may give them (else the copy stays as it is,
// still whole). Whether the owner and group were given.
bool give_back(const std::string& copy, const std::string& original) {
    std::optional<Ownership> o = ownership_of(original);
    return o && (::lchown(copy.c_str(), o->uid, o->gid) == 0 || ::lchown(copy.c_str(), static_cast<uid_t>(-1), o->gid) == 0);
}

// A checksum of a name (64-bit FNV-1a), the same on every machine.
uint64_t checksum(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// The extension of a scratch name as ScratchFile makes them for the files a
// journal puts in place (~TB, eight hex digits, a dot, DBF, DBT or NDX), or
// "" when name is no such name.
std::string scratch_extension(const std::string& name) {
    if (name.size() != 15 || name.compare(0, 3, "~TB") != 0 || name[11] != '.') return "";
    for (size_t i = 3; i < 11; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::islower(static_cast<unsigned char>(name[i])))
            return "";
    std::string ext = name.substr(12);
    return ext == "DBF" || ext == "DBT" || ext == "NDX" ? ext : "";
}

bool ends_with_ndx(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".NDX") == 0;
}

// Whether a scratch file of extension ext may take the name target: the
// table's own name, its memo file's, or an index's beside it.
bool fits_target(const std::string& ext, const std::string& target, const std::string& table_file) {
    std::string table = name_of(table_file), memo = name_of(memo_path(table_file));
    if (ext == "DBF") return target == table;
    if (ext == "DBT") return target == memo;
    return plain_name(target) && ends_with_ndx(target) && target != table && target != memo;
}

// The owner a journal of the table must have: the table's, or the user of
// this run while there is no table yet.
uid_t owner_for(const std::string& table_file) {
    std::optional<Ownership> o = ownership_of(table_file);
    return o ? o->uid : ::geteuid();
}

std::string user(uid_t uid) { return "user " + std::to_string(uid); }

// The journal's text, read whole; false when it cannot be.
bool read_text(const std::string& file, off_t size, std::string& text) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    text.assign(static_cast<size_t>(size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return true;
}

// Why the journal's lines are none this tool wrote for the table, or "";
// the renames into j.steps.
std::string parse_steps(const std::string& text, const std::string& table_file, Journal& j) {
    size_t at = text.find('\n');
    if (at == std::string::npos || text.compare(0, at, kFirstLine) != 0) return "its first line is not \"" + std::string(kFirstLine) + "\"";
    std::set<std::string> targets;
    for (size_t start = at + 1; start < text.size(); start = at + 1) {
        at = text.find('\n', start);
        if (at == std::string::npos) return "its last line is cut short";
        std::string line = text.substr(start, at - start);
        size_t tab = line.find('\t');
        if (tab == std::string::npos) return "a line holds no rename";
        std::string from = line.substr(0, tab), to = line.substr(tab + 1);
        std::string ext = scratch_extension(from);
        if (ext.empty()) return "it names " + from + ", which is no scratch file of this tool";
        if (!fits_target(ext, to, table_file))
            return "it would rename " + from + " over " + to + ", which is not a file of this table of that kind";
        if (!targets.insert(to).second) return "it renames over " + to + " twice";
        j.steps.emplace_back(from, to);
    }
    return j.steps.empty() ? "it names no rename" : "";
}

// Why a scratch file the journal names is none this tool made for the table
// (not a regular file, another owner, a second name), or "". One no longer
// there was renamed before the run stopped.
std::string scratch_problem(const std::string& dir, const std::string& name, uid_t owner) {
    struct stat st;
    if (::lstat((fs::path(dir) / name).c_str(), &st) != 0) return "";
    if (!S_ISREG(st.st_mode)) return "the scratch file " + name + " is no regular file";
    if (st.st_uid != owner)
        return "the scratch file " + name + " belongs to " + user(st.st_uid) + ", not to the table's owner " + user(owner);
    if (st.st_nlink != 1) return "the scratch file " + name + " has another name too";
    return "";
}

}  // namespace

std::string journal_of(const std::string& table_file) {
    std::string name = name_of(table_file);
    long most = ::pathconf(directory_of(table_file).c_str(), _PC_NAME_MAX);
    size_t limit = most > 0 ? static_cast<size_t>(most) : 255;
    if (name.size() + std::strlen(kSuffix) <= limit) return table_file + kSuffix;
    char sum[24];
    std::snprintf(sum, sizeof sum, "~%016llX", static_cast<unsigned long long>(checksum(name)));
    std::string shorter = name.substr(0, limit - std::strlen(kSuffix) - std::strlen(sum)) + sum + kSuffix;
    return (fs::path(table_file).parent_path() / shorter).string();
}

Journal read_journal(const std::string& table_file) {
    Journal j;
    j.file = journal_of(table_file);
    struct stat st;
    if (::lstat(j.file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return j;
        j.state = Journal::State::foreign;
        j.why = std::string("it cannot be looked at: ") + std::strerror(errno);
        return j;
    }
    j.state = Journal::State::foreign;
    uid_t owner = owner_for(table_file);
    std::string text;
    if (!S_ISREG(st.st_mode))
        j.why = "it is no regular file";
    else if (st.st_uid != owner)
        j.why = "it belongs to " + user(st.st_uid) + ", not to the table's owner " + user(owner);
    else if (st.st_size > kLargestJournal)
        j.why = "it is larger than any journal this tool writes";
    else if (!read_text(j.file, st.st_size, text))
        j.why = std::string("it cannot be read: ") + std::strerror(errno);
    else
        j.why = parse_steps(text, table_file, j);
    for (size_t i = 0; j.why.empty() && i < j.steps.size(); ++i)
        j.why = scratch_problem(directory_of(table_file), j.steps[i].first, owner);
    if (!j.why.empty()) {
        j.steps.clear();
        return j;
    }
    j.state = Journal::State::pending;
    return j;
}

void report_foreign(const Journal& j) {
    static std::set<std::string> reported;
    if (j.state != Journal::State::foreign || !reported.insert(j.file).second) return;
    print_warning(j.file, "ignored: this is no journal of renames this tool wrote for the table (" + j.why +
                              "); nothing was renamed by it (look at it, then remove it)");
}

Renames::Renames(std::string table_file) : table_file_(std::move(table_file)), dir_(directory_of(table_file_)) {}

Renames::~Renames() {
    if (done_) return;
    std::error_code ec;
    for (const std::string& b : backups_) fs::remove(b, ec);
}

void Renames::add(ScratchFile& scratch, const std::string& target) {
    if (fs::path(target).parent_path() != fs::path(table_file_).parent_path() ||
        !plain_name(fs::path(target).filename().string()))
        throw Failure(target, "cannot be replaced through a journal: it is not beside the table, or its name "
                              "holds a tab or a line break");
    // No file takes the place of a directory: found after the journal was
    // written, it would leave a journal that no repair can finish.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure(target, "it is a directory, which no file replaces; nothing was replaced");
    steps_.push_back(Step{&scratch, target});
}

namespace {

// Whether a is a regular file (no symlink) that is the file b.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && S_ISREG(sa.st_mode) && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void Renames::back_up() {
    for (const Step& s : steps_) {
        std::error_code ec;
        if (!fs::exists(s.target, ec)) continue;
        std::string bak = s.target + ".bak";
        // A second name of the target itself is the backup a run stopped
        // before its renames made: it holds what this one would.
        if (same_file(bak, s.target)) continue;
        if (fs::exists(fs::symlink_status(bak, ec)))
            throw Failure(bak, "a backup of this name exists already (move it away, or run with --no-backup); "
                               "nothing was changed");
        if (::link(s.target.c_str(), bak.c_str()) != 0) {
            if (!fs::copy_file(s.target, bak, fs::copy_options::none, ec))
                throw Failure(bak, "the backup cannot be made: " + (ec ? ec.message() : std::strerror(errno)) +
                                       "; nothing was changed");
            give_back(bak, s.target);
        }
        backups_.push_back(bak);
    }
    sync_directory(dir_);
}

namespace {

// The table's owner, the target's group and permission bits (the table's
// when there is no target yet) for a new file; false when the process may
// not give it the table's owner.
bool give_owner(ScratchFile& scratch, const std::optional<Ownership>& table, const std::string& target) {
    if (!table) return true;  // a new table: the run's user's, as made
    std::optional<Ownership> was = ownership_of(target);
    return scratch.take_owner_of(Ownership{table->uid, was ? was->gid : table->gid, was ? was->mode : table->mode});
}

Failure not_the_owners(const std::string& file, const Ownership& table, const std::string& table_file) {
    return Failure(file, "the new file cannot be given the owner of " + table_file + " (" + user(table.uid) +
                             "): only that user or root can replace the table's files; nothing was replaced");
}

}  // namespace

void Renames::commit() {
    std::string journal = journal_of(table_file_);
    std::optional<Ownership> owner = ownership_of(table_file_);
    std::string text = std::string(kFirstLine) + "\n";
    for (const Step& s : steps_) {
        if (!give_owner(*s.scratch, owner, s.target)) throw not_the_owners(s.target, *owner, table_file_);
        s.scratch->sync();
        text += name_of(s.scratch->path()) + "\t" + name_of(s.target) + "\n";
    }
    {
        ScratchFile draft(dir_, "TMP");
        if (!give_owner(draft, owner, table_file_)) throw not_the_owners(journal, *owner, table_file_);
        try {
            draft.write(text);
            draft.sync();
        } catch (const Failure& f) {
            throw Failure(journal, std::string("the journal of renames ") + f.what() + "; nothing was replaced");
        }
        // A second name, made only when no journal is there: the journal
        // appears whole or not at all.
        if (::link(draft.path().c_str(), journal.c_str()) != 0)
            throw Failure(journal, std::string("the journal of renames cannot be written: ") + std::strerror(errno) +
                                       "; nothing was replaced");
    }
    // The journal must be on the disk before the first rename, or a crash
    // of the machine could leave renames that nothing finishes.
    if (!sync_directory(dir_)) {
        int e = errno;
        ::unlink(journal.c_str());
        throw Failure(journal, std::string("the journal of renames cannot be written to the disk: ") +
                                   std::strerror(e) + "; nothing was replaced");
    }
    // The journal makes a kill harmless, but an interruption asked for can
    // wait for the end of the renames.
    SignalsHeld quiet;
    std::vector<std::pair<std::string, std::string>> names;
    for (const Step& s : steps_) {
        names.emplace_back(name_of(s.scratch->path()), name_of(s.target));
        s.scratch->keep();
    }
    done_ = true;  // the backups belong to the replacement from here on
    killed_here_for_tests(0);
    for (size_t i = 0; i < names.size(); ++i) {
        rename_one(dir_, names[i].first, names[i].second, journal);
        killed_here_for_tests(i + 1);
    }
    sync_directory(dir_);
    ::unlink(journal.c_str());
    sync_directory(dir_);
}

void refuse_unfinished(const std::string& table_file) {
    Journal j = read_journal(table_file);
    report_foreign(j);
    if (j.state == Journal::State::pending)
        throw Failure(j.file, "a pack or repair of the table was interrupted while it put the new files in place: "
                              "run 'tabulo repair " + table_file + "' to finish it");
}

std::vector<std::string> finish_renames(const std::string& table_file) {
    Journal j = read_journal(table_file);
    report_foreign(j);
    if (j.state != Journal::State::pending) return {};
    std::string dir = directory_of(table_file);
    uid_t owner = owner_for(table_file);
    std::vector<std::string> replaced;
    for (const auto& [from, to] : j.steps) {
        struct stat st;
        if (::lstat((fs::path(dir) / from).c_str(), &st) != 0) continue;  // renamed before the run stopped
        // Looked at again as it is renamed: one missing when the journal was
        // read may have been made since by another program. A file of the
        // table's owner stays as it was seen in a sticky directory.
        std::string why = scratch_problem(dir, from, owner);
        if (!why.empty())
            throw Failure(j.file, why + ", made after the journal was read; it was not renamed, nor what follows it: "
                                        "look at it, then run tabulo repair again");
        rename_one(dir, from, to, j.file);
        replaced.push_back((fs::path(dir) / to).string());
    }
    sync_directory(dir);
    ::unlink(j.file.c_str());
    sync_directory(dir);
    return replaced;
}

}  // namespace tabulo::cli
