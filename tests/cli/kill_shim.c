/* A preloaded shim for kill tests: counts the calls by which a process
 * changes files (a write, a truncation, a sync, a new file, a name made or
 * removed, an owner or mode given) and ends the process with SIGKILL just
 * before the call numbered TABULO_KILL_AT_CALL, so that a test can stop a
 * command before each of its changes in turn. With TABULO_FAIL_FROM_CALL
 * instead, the writes and truncations from that call on fail as on a full
 * disk (ENOSPC), the process going on. Without either, calls pass
 * untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <errno.h>

static long kill_at = -1; /* 0 or less: never */
static long fail_from = -1;
static long calls;

__attribute__((constructor)) static void read_setting(void) {
    const char* at = getenv("TABULO_KILL_AT_CALL");
    kill_at = at && *at ? strtol(at, NULL, 10) : -1;
    const char* from = getenv("TABULO_FAIL_FROM_CALL");
    fail_from = from && *from ? strtol(from, NULL, 10) : -1;
}

/* Counts a change; nonzero when it is to fail. */
static int before_change(void) {
    ++calls;
    if (kill_at > 0 && calls == kill_at) raise(SIGKILL);
    return fail_from > 0 && calls >= fail_from;
}

#define FAIL_IF_FULL(result)   \
    do {                       \
        if (before_change()) { \
            errno = ENOSPC;    \
            return (result);   \
        }                      \
    } while (0)

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd > 2) FAIL_IF_FULL(-1);
    return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    FAIL_IF_FULL(-1);
    return NEXT(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    FAIL_IF_FULL(-1);
    return NEXT(pwrite64)(fd, buf, n, at);
}
int ftruncate(int fd, off_t length) {
    FAIL_IF_FULL(-1);
    return NEXT(ftruncate)(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    FAIL_IF_FULL(-1);
    return NEXT(ftruncate64)(fd, length);
}
int fsync(int fd) {
    before_change();
    return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
    before_change();
    return NEXT(fdatasync)(fd);
}
int rename(const char* from, const char* to) {
    before_change();
    return NEXT(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    before_change();
    return NEXT(renameat)(from_dir, from, to_dir, to);
}
int link(const char* from, const char* to) {
    before_change();
    return NEXT(link)(from, to);
}
int unlink(const char* name) {
    before_change();
    return NEXT(unlink)(name);
}
int unlinkat(int dir, const char* name, int flags) {
    before_change();
    return NEXT(unlinkat)(dir, name, flags);
}
int remove(const char* name) {
    before_change();
    return NEXT(remove)(name);
}
int fchown(int fd, uid_t uid, gid_t gid) {
    before_change();
    return NEXT(fchown)(fd, uid, gid);
}
int lchown(const char* name, uid_t uid, gid_t gid) {
    before_change();
    return NEXT(lchown)(name, uid, gid);
}
int fchmod(int fd, mode_t mode) {
    before_change();
    return NEXT(fchmod)(fd, mode);
}

/* A new file, or one emptied on opening. */
static int opens_a_change(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

int open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (opens_a_change(flags)) before_change();
    return NEXT(open)(name, flags, mode);
}
int open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (opens_a_change(flags)) before_change();
    return NEXT(open64)(name, flags, mode);
}
