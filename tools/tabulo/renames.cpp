// The journal of renames and its two readers: the run that writes it and
// does the renames, and finish_renames after a run killed in between. The
// journal is a text file, a first line naming it and one line per rename,
// "SCRATCH<tab>TARGET", both file names in the table's directory.
#include "renames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "report.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstLine = "tabulo renames";

std::string directory_of(const std::string& file) {
    std::string dir = fs::path(file).parent_path().string();
    return dir.empty() ? "." : dir;
}

// A directory's entries written through, so that a rename or a new name in
// it survives a crash of the machine.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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
                                  "; the journal " + journal + " is kept: run tabulo repair to finish");
}

}  // namespace

std::string journal_of(const std::string& table_file) { return table_file + ".renames"; }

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
    steps_.push_back(Step{&scratch, target});
}

void Renames::back_up() {
    for (const Step& s : steps_) {
        std::error_code ec;
        if (!fs::exists(s.target, ec)) continue;
        std::string bak = s.target + ".bak";
        if (fs::exists(fs::symlink_status(bak, ec)))
            throw Failure(bak, "a backup of this name exists already (move it away, or run with --no-backup); "
                               "nothing was changed");
        if (::link(s.target.c_str(), bak.c_str()) != 0 &&
            !fs::copy_file(s.target, bak, fs::copy_options::none, ec))
            throw Failure(bak, "the backup cannot be made: " + (ec ? ec.message() : std::strerror(errno)) +
                                   "; nothing was changed");
        backups_.push_back(bak);
    }
    sync_directory(dir_);
}

void Renames::commit() {
    std::string journal = journal_of(table_file_);
    std::ostringstream text;
    text << kFirstLine << "\n";
    for (const Step& s : steps_) {
        s.scratch->take_mode_of(s.target);
        s.scratch->sync();
        text << fs::path(s.scratch->path()).filename().string() << "\t" << fs::path(s.target).filename().string()
             << "\n";
    }
    {
        ScratchFile draft(dir_, "TMP");
        std::ofstream(draft.path(), std::ios::binary | std::ios::trunc) << text.str();
        draft.take_mode_of(table_file_);
        draft.sync();
        // A second name, made only when no journal is there: the journal
        // appears whole or not at all.
        if (::link(draft.path().c_str(), journal.c_str()) != 0)
            throw Failure(journal, std::string("the journal of renames cannot be written: ") + std::strerror(errno) +
                                       "; nothing was replaced");
    }
    sync_directory(dir_);
    // The journal makes a kill harmless, but an interruption asked for can
    // wait for the end of the renames.
    SignalsHeld quiet;
    std::vector<std::pair<std::string, std::string>> names;
    for (const Step& s : steps_) {
        names.emplace_back(fs::path(s.scratch->path()).filename().string(), fs::path(s.target).filename().string());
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
    std::string journal = journal_of(table_file);
    std::error_code ec;
    if (fs::exists(journal, ec))
        throw Failure(journal, "a pack or repair of the table was interrupted while it put the new files in place: "
                               "run 'tabulo repair " + table_file + "' to finish it");
}

std::vector<std::string> finish_renames(const std::string& table_file) {
    std::string journal = journal_of(table_file), dir = directory_of(table_file);
    std::error_code ec;
    if (!fs::exists(journal, ec)) return {};
    std::ifstream in(journal, std::ios::binary);
    std::string line;
    std::vector<std::pair<std::string, std::string>> steps;
    bool ours = std::getline(in, line) && line == kFirstLine;
    while (ours && std::getline(in, line)) {
        size_t tab = line.find('\t');
        std::string from = line.substr(0, tab), to = tab == std::string::npos ? "" : line.substr(tab + 1);
        ours = tab != std::string::npos && from.rfind("~TB", 0) == 0 && plain_name(from) && plain_name(to);
        steps.emplace_back(from, to);
    }
    if (!ours)
        throw Failure(journal, "this is no journal of renames this tool wrote; nothing was renamed (look at it, "
                               "then remove it)");
    std::vector<std::string> replaced;
    for (const auto& [from, to] : steps) {
        if (!fs::exists(fs::path(dir) / from, ec)) continue;  // renamed before the run stopped
        rename_one(dir, from, to, journal);
        replaced.push_back((fs::path(dir) / to).string());
    }
    sync_directory(dir);
    ::unlink(journal.c_str());
    sync_directory(dir);
    return replaced;
}

}  // namespace tabulo::cli
