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

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc $flags -o "$work/hello-pc" "$src/examples/hello/hello.c" $(pkg-config --cflags --libs tabulo)
LD_LIBRARY_PATH="$libdir" "$work/hello-pc"
echo "consumer builds through find_package and pkg-config"
