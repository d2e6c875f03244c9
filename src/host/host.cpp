// The accessor of the host table: the POSIX host unless a test installed
// another one.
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

}  // namespace tabulo::host
