#!/usr/bin/env bash
# Cross-compiles TABULO.DLL with MinGW-w64:  win/build.sh [build-dir] [x86_64|i686]
# (make windows; 64-bit unless told). Installs what is missing first, as
# make check does (scripts/deps.sh: apt-get as root, else the command to
# run): the MinGW-w64 compiler, Wine to run the tests, GoogleTest's sources
# and Python for the export check. With GoogleTest's sources in
# /usr/src/googletest the test suite is built too, against a GoogleTest
# compiled once for MinGW inside the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-mingw}")
arch=${2:-x86_64}
# The 32-bit programs run under Wine only with its 32-bit part (wine32,
# from the i386 architecture), which is left to the user.
case $arch in
  x86_64) packages="g++-mingw-w64-x86-64-posix wine64" ;;
  i686) packages="g++-mingw-w64-i686-posix wine" ;;
  *) echo "tabulo: no MinGW-w64 toolchain for $arch (x86_64 or i686)" >&2; exit 1 ;;
esac
toolchain=$PWD/cmake/mingw-w64-$arch.cmake

TABULO_DEPS_EXTRA="$packages googletest python3 ${TABULO_DEPS_EXTRA:-}" bash scripts/deps.sh

tests=(-DTABULO_BUILD_TESTS=OFF)
if [ -f /usr/src/googletest/CMakeLists.txt ]; then
  gtest=$build/_googletest
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install"
    cmake --build "$gtest/build"
    cmake --install "$gtest/build" >/dev/null
  fi
  tests=(-DTABULO_BUILD_TESTS=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest")
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTABULO_BUILD_BENCH=OFF -DTABULO_BUILD_TOOL=OFF "${tests[@]}"
cmake --build "$build"
echo "tabulo: $build/bin/TABULO.DLL, import library $build/src/libTABULO.dll.a"
