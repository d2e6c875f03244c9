// A second process for the Win32 host tests. Its exit code answers one
// question about a file another process holds open:
//   win32_host_peer open FILE MODE        1 when the host opens FILE with MODE
//   win32_host_peer lock FILE OFF LEN     1 when it opens FILE (0x44) and locks the range
//   win32_host_peer hold MS               sleeps MS milliseconds (keeps inherited handles open)
// Anything else exits 2.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host/host.h"

int main(int argc, char** argv) {
    const tabulo::host::Ops& h = tabulo::host::ops();
    if (argc == 4 && std::strcmp(argv[1], "open") == 0)
        return h.open(argv[2], static_cast<int16_t>(std::strtol(argv[3], nullptr, 0))) >= 0 ? 1 : 0;
    if (argc == 5 && std::strcmp(argv[1], "lock") == 0) {
        int16_t fd = h.open(argv[2], 0x44);
        return fd >= 0 && h.lock(fd, std::atoll(argv[3]), std::atoll(argv[4])) == 0 ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        Sleep(static_cast<DWORD>(std::atol(argv[2])));
        return 0;
    }
    return 2;
}
