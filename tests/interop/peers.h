// Running other programs that read and write the same file formats: a peer
// that is not installed skips its test with the package to install, unless
// TABULO_REQUIRE_PEERS is set (CI), where a missing peer fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tabulo::test {

#ifdef _WIN32
// The peers are Linux programs; the Windows build's files are compared with
// the Linux build's by win/crosscheck.sh instead.
inline bool have_program(const std::string&) { return false; }
inline bool have_python_module(const char*) { return false; }
inline std::string run(const std::string&, int* status = nullptr) {
    if (status) *status = -1;
    return "";
}
#else

inline bool have_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

inline bool have_python_module(const char* module) {
    std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null";
    return have_program("/usr/bin/python3") && std::system(cmd.c_str()) == 0;
}

// Output of a shell command; status receives its exit status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}
#endif

}  // namespace tabulo::test

// Skips (or, with TABULO_REQUIRE_PEERS, fails) when a peer is missing.
#ifdef _WIN32
#define REQUIRE_PEER(present, package) \
    GTEST_SKIP() << "the peer (" package ") is a Linux program; win/crosscheck.sh compares the builds' files"
#else
#define REQUIRE_PEER(present, package)                                                   \
    do {                                                                                 \
        if (!(present)) {                                                                \
            if (std::getenv("TABULO_REQUIRE_PEERS")) FAIL() << "missing peer: " package; \
            GTEST_SKIP() << "install the Debian package " package " to run this test";   \
        }                                                                                \
    } while (0)
#endif
