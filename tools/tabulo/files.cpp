// Open modes, the reasons an open fails told in words, the test for files
// that are no table at all, and scratch files. The POSIX calls here only
// explain and guard; tables and indexes are read and written by the library.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "report.h"

namespace tabulo::cli {
namespace {

namespace fs = std::filesystem;

// An errno as the tool's messages say it.
std::string errno_words(int e) {
    if (e == EACCES || e == EPERM) return "permission denied";
    if (e == EROFS) return "the file system is read-only";
    if (e == ENOSPC || e == EDQUOT) return "the disk is full";
    return std::strerror(e);
}

// A directory as messages name it: whole, so that "." says which.
std::string shown_directory(const std::string& dir) {
    std::error_code ec;
    fs::path whole = fs::absolute(dir, ec).lexically_normal();
    if (ec) return dir;
    if (!whole.has_filename() && whole.has_parent_path() && whole != whole.root_path()) whole = whole.parent_path();
    return whole.string();
}

// The sharing marks of another open refuse the host's open while the file
// itself can be opened.
bool held_by_another(const std::string& file, int16_t mode) {
    int16_t h = DBHOLD(file.c_str(), mode);
    if (h >= 0) {
        DBUNHOLD(h);
        return false;
    }
    int fd = ::open(file.c_str(), (mode & DB_READWRITE) ? O_RDWR : O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::optional<Ownership> ownership_of(const std::string& file) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    return Ownership{st.st_uid, st.st_gid, st.st_mode};
}

int16_t open_mode(Access access) {
    return access == Access::write ? DB_READWRITE | DB_DENY_WRITE : DB_READ;
}

std::string why_unopenable(const std::string& file, int16_t mode) {
    std::error_code ec;
    fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st)) return "no such file";
    if (fs::is_directory(st)) return "it is a directory";
    if (!fs::is_regular_file(st)) return "it is no regular file (a FIFO, a socket or a device)";
    int fd = ::open(file.c_str(), (mode & DB_READWRITE) ? O_RDWR : O_RDONLY);
    if (fd < 0) return errno_words(errno);
    ::close(fd);
    if (!held_by_another(file, mode)) return "";
    if (!(mode & DB_READWRITE)) return "another program has it open and lets no one else read it";
    // Readers deny writing too: a read that denies writing opens beside
    // them, and never beside a writer.
    int16_t h = DBHOLD(file.c_str(), DB_READ | DB_DENY_WRITE);
    if (h < 0) return "another program has it open for writing (wait until it is done)";
    DBUNHOLD(h);
    return "another program is reading it and lets no one write meanwhile (wait until it is done)";
}

DB_TABLE_HEAD table_head(const std::string& file) {
    DB_TABLE_HEAD h{};
    if (DBTABLEHEAD(file.c_str(), &h) != 0) {
        h = DB_TABLE_HEAD{};
        h.file_size = -1;
        h.fields = -1;
        h.list_end = -1;
    }
    return h;
}

std::string not_a_table(const std::string& file) {
    DB_TABLE_HEAD h = table_head(file);
    if (h.file_size < 0) return "";
    if (h.file_size == 0) return "the file is empty";
    if (h.short_file) return "the file holds " + std::to_string(h.file_size) + " bytes, fewer than a table's header";
    if (h.family || h.fields >= 0) return "";
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02X", h.version);
    return std::string("its first byte ") + shown + " is no dBASE version and no field list follows its header";
}

FileHold::FileHold(const std::string& file, int16_t mode) : handle_(DBHOLD(file.c_str(), mode)) {
    if (handle_ >= 0) return;
    std::string why = why_unopenable(file, mode);
    throw Failure(file, "cannot be opened: " + (why.empty() ? std::string("the host refuses it") : why));
}

FileHold::~FileHold() {
    if (handle_ >= 0) DBUNHOLD(handle_);
}

// ---- Scratch files. -------------------------------------------------------------

namespace {

constexpr int kSlots = 16;  // a pack: table, memo file, seven indexes, the journal
constexpr size_t kPathBuf = 4096;
// Names the signal handler removes: a slot is in use while its first byte
// is not zero. Written before the handler is installed, read only by it.
char g_scratch[kSlots][kPathBuf];
std::atomic<bool> g_handler_installed{false};

extern "C" void remove_scratch_and_die(int sig) {
    for (auto& name : g_scratch)
        if (name[0]) ::unlink(name);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int take_slot(const std::string& path) {
    if (path.size() >= kPathBuf) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_scratch[i][0]) continue;
        std::memcpy(g_scratch[i], path.c_str(), path.size() + 1);
        if (!g_handler_installed.exchange(true)) {
            std::signal(SIGINT, remove_scratch_and_die);
            std::signal(SIGTERM, remove_scratch_and_die);
        }
        return i;
    }
    return -1;
}

void free_slot(int slot) {
    if (slot >= 0) g_scratch[slot][0] = '\0';
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

ScratchFile::ScratchFile(const std::string& dir, const std::string& extension) {
    std::random_device seed;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "~TB%08X.%s", static_cast<unsigned>(seed()), extension.c_str());
        std::string path = (fs::path(dir) / name).string();
        SignalsHeld held;
        // O_EXCL with O_CREAT opens no existing name, a symlink included.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            path_ = path;
            slot_ = take_slot(path_);
        } else if (errno != EEXIST) {
            throw DirectoryUnwritable(shown_directory(dir), errno_words(errno));
        }
    }
    if (fd_ < 0) throw Failure(dir, "a scratch file cannot be made: every name tried exists");
}

ScratchFile::ScratchFile(const ScratchFile& base, const std::string& extension) {
    std::string path = base.path_.substr(0, base.path_.rfind('.') + 1) + extension;
    SignalsHeld held;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw Failure(path, std::string("a scratch file cannot be made: ") + std::strerror(errno));
    path_ = path;
    slot_ = take_slot(path_);
}

ScratchFile::~ScratchFile() {
    SignalsHeld held;
    if (!path_.empty()) ::unlink(path_.c_str());
    free_slot(slot_);
    if (fd_ >= 0) ::close(fd_);
}

bool ScratchFile::still_made_here() const {
    struct stat made, now;
    return ::fstat(fd_, &made) == 0 && ::lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
           made.st_dev == now.st_dev && made.st_ino == now.st_ino;
}

void ScratchFile::replace(const std::string& target) {
    if (!still_made_here())
        throw Failure(path_, "the scratch file was replaced by another file while it was built; nothing was renamed");
    SignalsHeld held;
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throw Failure(target, std::string("the new file cannot take this name: ") + std::strerror(errno));
    free_slot(slot_);
    slot_ = -1;
    path_.clear();
}

void ScratchFile::publish(const std::string& target) {
    if (!still_made_here())
        throw Failure(path_, "the scratch file was replaced by another file while it was built; nothing was written");
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    SignalsHeld held;
    // link, unlike rename, takes no name that exists.
    if (::link(path_.c_str(), target.c_str()) != 0) {
        int err = errno;
        throw Failure(target, err == EEXIST ? std::string("another program made this file while the export ran; "
                                                          "nothing was written")
                                            : "the new file cannot take this name: " + errno_words(err));
    }
    ::unlink(path_.c_str());
    free_slot(slot_);
    slot_ = -1;
    path_.clear();
}

void ScratchFile::sync() {
    if (::fsync(fd_) != 0) throw Failure(path_, "cannot be written to the disk: " + errno_words(errno));
}

bool ScratchFile::take_owner_of(const std::string& file) {
    std::optional<Ownership> who = ownership_of(file);
    return who && take_owner_of(*who);
}

namespace {

// The owner and group, else the group alone (a user other than root may give
// its files its own groups); false when neither may be given.
bool give_owner_and_group(int fd, const Ownership& who) {
    return ::fchown(fd, who.uid, who.gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), who.gid) == 0;
}

}  // namespace

bool ScratchFile::take_owner_of(const Ownership& who) {
    // The owner first: a change of owner clears the set-id bits that the
    // mode then puts back.
    give_owner_and_group(fd_, who);
    ::fchmod(fd_, who.mode & 07777);
    struct stat now;
    return ::fstat(fd_, &now) == 0 && now.st_uid == who.uid;
}

void ScratchFile::write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure(path_, "cannot be written: " + errno_words(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void ScratchFile::keep() {
    if (!still_made_here())
        throw Failure(path_, "the scratch file was replaced by another file while it was built; nothing was renamed");
    SignalsHeld held;
    free_slot(slot_);
    slot_ = -1;
    path_.clear();
}

}  // namespace tabulo::cli
