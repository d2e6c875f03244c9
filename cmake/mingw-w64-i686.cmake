# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (posix threads,
# package g++-mingw-w64-i686-posix):
#   cmake -S . -B build-mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# Its programs run under Wine only where Wine's 32-bit part (wine32) is installed.
set(TABULO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TABULO_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
