// Running the tabulo binary from the tests: its arguments, its exit status,
// and what it wrote to standard output and standard error; plus the little
// file surgery the tests do on fixtures (a byte here, a header field there).
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"

extern char** environ;

namespace tabulo::test {

struct Outcome {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Limits a run is held to; 0 leaves a limit as it is.
struct Limits {
    rlim_t file_bytes = 0;  // no file grows past this: writes beyond fail as on a full disk
    rlim_t data_bytes = 0;  // the heap; not under the sanitizers, whose shadow memory counts
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Sets the limits in this process for the child to inherit, and puts them
// back when it goes. A file limit ignores SIGXFSZ, so that the write fails
// instead of ending the program.
class HeldLimits {
public:
    explicit HeldLimits(const Limits& l) {
        if (l.file_bytes) hold(RLIMIT_FSIZE, l.file_bytes, file_);
        if (l.data_bytes && !kSanitized) hold(RLIMIT_DATA, l.data_bytes, data_);
        if (l.file_bytes) old_xfsz_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~HeldLimits() {
        if (file_.set) setrlimit(RLIMIT_FSIZE, &file_.old);
        if (data_.set) setrlimit(RLIMIT_DATA, &data_.old);
        if (old_xfsz_ != SIG_ERR) std::signal(SIGXFSZ, old_xfsz_);
    }

private:
    struct Saved {
        bool set = false;
        rlimit old{};
    };
    static void hold(int which, rlim_t value, Saved& saved) {
        if (getrlimit(which, &saved.old) != 0) return;
        rlimit now = saved.old;
        now.rlim_cur = value;
        saved.set = setrlimit(which, &now) == 0;
    }
    Saved file_, data_;
    void (*old_xfsz_)(int) = SIG_ERR;
};

// The environment of the runs started while it lasts: the shim of the kill
// tests preloaded (tests/cli/kill_shim.c, its path given), its setting
// (TABULO_KILL_AT_CALL or TABULO_FAIL_FROM_CALL) at n, and the sanitizers'
// runtime told that the shim comes before it. Put back as it was after.
class WithShim {
public:
    WithShim(const char* shim, const char* setting, long n) : setting_(setting) {
        save("LD_PRELOAD", &preload_);
        save("ASAN_OPTIONS", &asan_);
        setenv("LD_PRELOAD", shim, 1);
        setenv(setting, std::to_string(n).c_str(), 1);
        std::string asan = asan_.value_or("");
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    }
    ~WithShim() {
        unsetenv(setting_);
        restore("LD_PRELOAD", preload_);
        restore("ASAN_OPTIONS", asan_);
    }
    WithShim(const WithShim&) = delete;
    WithShim& operator=(const WithShim&) = delete;

private:
    static void save(const char* name, std::optional<std::string>* into) {
        if (const char* v = std::getenv(name)) *into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& was) {
        was ? setenv(name, was->c_str(), 1) : unsetenv(name);
    }
    const char* setting_;
    std::optional<std::string> preload_, asan_;
};

// A tabulo process started and not yet waited for.
class Running {
public:
    // Starts tabulo with args, standard input from stdin_path, the outputs
    // into files of dir.
    // Standard output goes to stdout_path instead when it is given.
    // The process starts in cwd when it is given.
    Running(const std::string& dir, const std::vector<std::string>& args, const Limits& limits = {},
            const std::string& stdin_path = "/dev/null", const std::string& stdout_path = "",
            const std::string& cwd = "")
        : out_(dir + "/.stdout-" + std::to_string(counter()++)), err_(out_ + "-err") {
        std::vector<std::string> all{TABULO_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
        if (stdout_path.empty())
            posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        else
            posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        {
            HeldLimits held(limits);
            if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Running() {
        if (pid_ > 0) wait();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the end; status -1 when the process did not exit normally
    // (signal tells which signal ended it).
    Outcome wait() {
        Outcome r;
        if (pid_ > 0) {
            int ws = 0;
            waitpid(pid_, &ws, 0);
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
            signal_ = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
            pid_ = -1;
        }
        r.out = slurp(out_);
        r.err = slurp(err_);
        return r;
    }
    int signal() const { return signal_; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    int signal_ = 0;
    std::string out_, err_;
};

// A run of tabulo to its end with the kill shim's environment (WithShim)
// around it alone; *signal receives the signal that ended it, 0 when none.
inline Outcome run_with_shim(const std::string& dir, const std::vector<std::string>& args, const char* shim,
                             const char* setting, long n, int* signal) {
    WithShim env(shim, setting, n);
    Running r(dir, args);
    Outcome o = r.wait();
    *signal = r.signal();
    return o;
}

// Runs tabulo with args, standard input from /dev/null, and waits for it.
inline Outcome tabulo(const std::string& dir, const std::vector<std::string>& args, const Limits& limits = {}) {
    return Running(dir, args, limits).wait();
}

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

inline uint32_t load32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
inline uint16_t load16(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
inline void store16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v), b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A test in a fresh directory with a way to run the tool there.
class CliTest : public TempDirTest {
public:
    Outcome run(const std::vector<std::string>& args, const Limits& limits = {}) {
        return tabulo(tmp.dir(), args, limits);
    }
    // Runs and insists on the exit status, showing the outputs when it differs.
    Outcome ok(const std::vector<std::string>& args, int status = 0) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
        return r;
    }
};

}  // namespace tabulo::test
