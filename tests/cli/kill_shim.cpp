// A shim preloaded into the tool by the kill tests: with TABULO_KILL_BEFORE=n
// in the environment it kills the process (SIGKILL) right before its n-th
// file-changing call (a write to a file other than the standard streams, a
// cut, a rename, an unlink), so that a sweep over n stops a command at each
// point where it changes a file.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long kill_before() {
    static long at = [] {
        const char* v = getenv("TABULO_KILL_BEFORE");
        return v ? atol(v) : 0L;
    }();
    return at;
}

void count_change() {
    static long seen = 0;
    if (kill_before() > 0 && ++seen == kill_before()) raise(SIGKILL);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2) count_change();
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    count_change();
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    count_change();
    return real(fd, buf, n, at);
}

int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    count_change();
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate64");
    count_change();
    return real(fd, length);
}

int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    count_change();
    return real(from, to);
}

int unlink(const char* path) {
    static auto real = next<int (*)(const char*)>("unlink");
    count_change();
    return real(path);
}

}  // extern "C"
