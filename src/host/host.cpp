// The accessor of the host table: the POSIX host unless a test installed
// another one; and what is asked of the files through whichever is in force.
#include "host/host.h"

namespace tabulo::host {

namespace {
const Ops* current = nullptr;
}

const Ops& ops() { return current ? *current : posix(); }

const Ops* install(const Ops* table) {
    const Ops* previous = current;
    current = table;
    return previous;
}

bool open_elsewhere(const char* path) {
    constexpr int16_t kRead = 0x01, kReadDenyAll = 0x11;  // DB_READ, and with DB_DENY_ALL
    int16_t h = ops().open(path, kRead);
    if (h < 0) return false;  // no such file (making it is the creation's matter)
    ops().close(h);
    h = ops().open(path, kReadDenyAll);
    if (h < 0) return true;
    ops().close(h);
    return false;
}

}  // namespace tabulo::host
