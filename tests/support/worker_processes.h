// Worker processes of a test, on POSIX and on Windows alike: a worker is a
// function of the test program, named once at its start (TABULO_WORKER);
// spawn starts it in a process of its own with a text argument, wait gives
// its exit status, end kills it (SIGKILL, TerminateProcess). On POSIX the
// process is a fork of the test; on Windows the test program is started
// again with the worker and its argument in the environment, and the
// worker runs before main and ends the process with its status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tabulo::test {

using WorkerFn = int (*)(const std::string& arg);

inline std::map<std::string, WorkerFn>& workers() {
    static std::map<std::string, WorkerFn> all;
    return all;
}

constexpr const char* kWorkerVariable = "TABULO_TEST_WORKER";

// Names a worker; in a process started to run it, runs it and ends the
// process with its status. Used as: const bool w = add_worker("name", fn);
inline bool add_worker(const char* name, WorkerFn fn) {
    workers()[name] = fn;
#ifdef _WIN32
    const char* asked = std::getenv(kWorkerVariable);
    if (asked) {
        const char* bar = std::strchr(asked, '|');
        if (bar && std::string(asked, static_cast<size_t>(bar - asked)) == name) {
            std::fflush(nullptr);
            ExitProcess(static_cast<UINT>(fn(bar + 1)));
        }
    }
#endif
    return true;
}

struct Child {
#ifdef _WIN32
    HANDLE process = nullptr;
#else
    pid_t pid = -1;
    bool done = false;  // reaped by ended
    int status = -1;
#endif
    bool started() const {
#ifdef _WIN32
        return process != nullptr;
#else
        return pid > 0;
#endif
    }
};

inline Child spawn(const char* name, const std::string& arg) {
    Child c;
    auto it = workers().find(name);
    if (it == workers().end()) return c;
#ifdef _WIN32
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, sizeof exe) == 0) return c;
    const std::string value = std::string(name) + "|" + arg;
    SetEnvironmentVariableA(kWorkerVariable, value.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = std::string("\"") + exe + "\"";
    BOOL ok = CreateProcessA(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(kWorkerVariable, nullptr);
    if (!ok) return c;
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
#else
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(it->second(arg));
    c.pid = pid;
#endif
    return c;
}

// The worker's exit status; -1 when it did not exit on its own.
inline int wait(Child& c) {
#ifdef _WIN32
    if (!c.process) return -1;
    WaitForSingleObject(c.process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(c.process, &code);
    CloseHandle(c.process);
    c.process = nullptr;
    return static_cast<int>(code);
#else
    if (c.pid <= 0) return -1;
    if (!c.done) {
        int status = 0;
        waitpid(c.pid, &status, 0);
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    c.pid = -1;
    c.done = false;
    return c.status;
#endif
}

// Whether the worker has ended, without waiting; its status is then kept
// for wait.
inline bool ended(Child& c) {
#ifdef _WIN32
    return !c.process || WaitForSingleObject(c.process, 0) == WAIT_OBJECT_0;
#else
    if (c.pid <= 0 || c.done) return true;
    int status = 0;
    if (waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
    c.done = true;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
#endif
}

// Ends the worker at once, wherever it is, and reaps it.
inline void end(Child& c) {
#ifdef _WIN32
    if (c.process) TerminateProcess(c.process, 137);
#else
    if (c.pid > 0 && !c.done) kill(c.pid, SIGKILL);
#endif
    wait(c);
}

}  // namespace tabulo::test
