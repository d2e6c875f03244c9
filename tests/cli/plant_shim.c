/* A preloaded shim for the tests of files planted by another program: just
 * before the process's first rename, it makes a symlink named
 * TABULO_PLANT_NAME that points to TABULO_PLANT_TARGET, as another program
 * writing in the same directory could between a check and a rename.
 * Without the variables, calls pass untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int planted;

static void plant(void) {
    const char* name = getenv("TABULO_PLANT_NAME");
    const char* target = getenv("TABULO_PLANT_TARGET");
    if (planted || !name || !target) return;
    planted = 1;
    if (symlink(target, name) != 0) perror("plant_shim: symlink");
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to) {
    plant();
    return NEXT(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    plant();
    return NEXT(renameat)(from_dir, from, to_dir, to);
}
