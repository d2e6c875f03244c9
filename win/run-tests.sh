#!/usr/bin/env bash
# Runs the MinGW build's test suite under Wine:  win/run-tests.sh [build-dir]
# A fresh WINEPREFIX each time, WINEDEBUG=-all. ctest starts every test case
# under Wine (the toolchain file's emulator), which includes the Win32 host's
# tests, the ordinal smoke program, the import-library program and the
# export-table check.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-mingw}")
jobs=${JOBS:-$(nproc)}

source win/wine-env.sh
wine_start

# Tests that cannot apply to a Windows build:
#   install.consumer  installs the package and builds a Linux application
#                     against it with the host compiler and pkg-config; the
#                     Windows counterpart is win.import_consumer.
#   api.exports       reads the ELF symbol table of libtabulo.so; the Windows
#                     counterpart is win.exports (the DLL's export table).
exclude='^(install\.consumer|api\.exports)$'
ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$exclude"
