#!/usr/bin/env bash
# consumer.sh BUILD_DIR SOURCE_DIR [EXTRA_FLAGS]
set -euo pipefail
build=$1 src=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libtabulo.so.1' | head -n 1)")
test -f "$work/prefix/include/tabulo/tabulo.h"
test -f "$work/prefix/include/tabulo/db3.h" || { echo "db3.h not installed"; exit 1; }

# find_package(tabulo)
cmake -S "$src/examples/hello" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/hello"

# The key-order example: creates a table with an index, writes, reads in
# key order and closes, in a directory of its own.
cmake -S "$src/examples/keyorder" -B "$work/keyorder-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/keyorder-build" >/dev/null
mkdir "$work/data"
(cd "$work/data" && LD_LIBRARY_PATH="$libdir" "$work/keyorder-build/keyorder")
test -f "$work/data/PEOPLE.DBF" && test -f "$work/data/BYNAME.NDX"

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc $flags -o "$work/hello-pc" "$src/examples/hello/hello.c" $(pkg-config --cflags --libs tabulo)
LD_LIBRARY_PATH="$libdir" "$work/hello-pc"
echo "consumer builds through find_package and pkg-config"
