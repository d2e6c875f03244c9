/* Preloaded into the tool by the kill-point sweeps: counts the calls that
   change files (writes to descriptors other than the standard ones,
   truncations, renames, unlinks) and kills the process with SIGKILL just
   before the one numbered TABULO_KILL_AT. Without the variable it only
   forwards. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long kill_at = -1;
static long changes = 0;

static void before_change(void) {
    if (kill_at < 0) {
        const char* at = getenv("TABULO_KILL_AT");
        kill_at = at ? atol(at) : 0;
    }
    if (++changes == kill_at) raise(SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd > 2) before_change();
    return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    before_change();
    return NEXT(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    before_change();
    return NEXT(pwrite64)(fd, buf, n, at);
}
int ftruncate(int fd, off_t len) {
    before_change();
    return NEXT(ftruncate)(fd, len);
}
int ftruncate64(int fd, off64_t len) {
    before_change();
    return NEXT(ftruncate64)(fd, len);
}
int rename(const char* from, const char* to) {
    before_change();
    return NEXT(rename)(from, to);
}
int unlink(const char* path) {
    before_change();
    return NEXT(unlink)(path);
}
