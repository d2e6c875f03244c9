// The entry Windows calls when TABULO.DLL is loaded and unloaded. The load
// entry of the design's host, LIBMAIN, has already run by then (the
// library's load-time constructor, started by the C runtime before this
// function), so all that is left is to let the load succeed. Unloading
// closes nothing, as WEP does not: applications close their handles and
// objects first.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
