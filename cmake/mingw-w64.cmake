# The part of the MinGW-w64 toolchain files common to both widths; the file
# that includes it sets TABULO_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TABULO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABULO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TABULO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TABULO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libgcc, libstdc++, winpthread) goes into each program and into
# the DLL, so nothing but system DLLs is needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Programs run under Wine when it is there, so ctest can list and run the
# tests on the build machine.
find_program(TABULO_WINE NAMES ${TABULO_WINE_NAMES} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TABULO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TABULO_WINE})
endif()
