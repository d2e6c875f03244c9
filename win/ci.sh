#!/usr/bin/env bash
# Continuous integration of the Windows build (.ci/run calls it): installs
# MinGW-w64, Wine and GoogleTest's sources when missing, cross-compiles
# TABULO.DLL and the test suite (make windows), runs the suite under Wine in
# a fresh prefix, and checks that the Windows and Linux builds make and read
# the same files.
set -euo pipefail
cd "$(dirname "$0")/.."

TABULO_DEPS_EXTRA="g++-mingw-w64-x86-64-posix wine64 googletest python3 ${TABULO_DEPS_EXTRA:-}" \
  bash scripts/deps.sh

make windows MINGW_BUILD=build-mingw
bash win/run-tests.sh build-mingw

# A Linux build of the library alone, for the other side of the comparison.
cmake -S . -B build-win-linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTABULO_BUILD_TESTS=OFF -DTABULO_BUILD_BENCH=OFF -DTABULO_BUILD_TOOL=OFF
cmake --build build-win-linux --target tabulo_internal
bash win/crosscheck.sh build-mingw build-win-linux
