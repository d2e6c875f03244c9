// The library's entry points of the design's host: LIBMAIN, run once when
// the library is loaded (here from a load-time constructor), and the exit
// procedure WEP, which closes nothing.
#include "api/handle.h"

namespace {

int g_loads = 0;  // runs of LIBMAIN in this process

// The design's host calls LIBMAIN as the library's entry; this host has no
// such call, so the library calls it itself when it is loaded.
__attribute__((constructor)) void run_libmain() { LIBMAIN(0, 0, 0, ""); }

}  // namespace

// Unlocking the data segment of a library with a local heap has no
// counterpart on this host; the load succeeds.
extern "C" int16_t LIBMAIN(uint16_t, uint16_t, uint16_t, const char*) {
    ++g_loads;
    return 1;
}

extern "C" TABULO_API int16_t WEP(int16_t) { return 1; }

int tabulo::api::load_count() { return g_loads; }
