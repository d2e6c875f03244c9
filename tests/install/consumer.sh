#!/usr/bin/env bash
# consumer.sh BUILD_DIR SOURCE_DIR [EXTRA_FLAGS]
# Installs the package into a temporary prefix, checks what it holds, and
# builds the examples against it as README says: through find_package and
# through pkg-config (with the rpath README gives, so that the programs find
# libtabulo.so.1 with no LD_LIBRARY_PATH).
set -euo pipefail
build=$1 src=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libtabulo.so.1' | head -n 1)")
test -f "$work/prefix/include/tabulo/tabulo.h"
test -f "$work/prefix/include/tabulo/db3.h" || { echo "db3.h not installed"; exit 1; }
mandir=$work/prefix/share/man
test -f "$mandir/man3/tabulo.3" || { echo "tabulo(3) not installed"; exit 1; }
if [ -x "$build/tools/tabulo/tabulo" ]; then
  test -f "$mandir/man1/tabulo.1" || { echo "tabulo(1) not installed"; exit 1; }
fi

# The tour in C and in C++, each in a directory of its own, printing what
# expected.txt holds; CMake's build rpath finds the library.
cmake -S "$src/examples/people" -B "$work/people-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/people-build" >/dev/null
for program in people people_cpp; do
  mkdir "$work/run-$program"
  (cd "$work/run-$program" && "$work/people-build/$program" >out.txt)
  diff -u "$src/examples/people/expected.txt" "$work/run-$program/out.txt"
  test -f "$work/run-$program/PEOPLE.DBT" && test -f "$work/run-$program/BYID.NDX"
done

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
cc $flags -o "$work/people-pc" "$src/examples/people/people.c" $(pkg-config --cflags --libs tabulo) \
  -Wl,-rpath,"$(pkg-config --variable=libdir tabulo)"
mkdir "$work/run-pc"
(cd "$work/run-pc" && env -u LD_LIBRARY_PATH "$work/people-pc" >out.txt)
diff -u "$src/examples/people/expected.txt" "$work/run-pc/out.txt"
# The SQLite module: loaded by its installed path (it finds libtabulo.so.1
# beside itself), and registered by a program built through pkg-config.
if [ -f "$libdir/libtabulo_sqlite.so" ]; then
  test -f "$work/prefix/include/tabulo/tabulo_sqlite.h"
  # The shell loads the module after its start, which a library built with
  # ThreadSanitizer cannot be (its runtime wants static TLS).
  if [ -z "$flags" ] && command -v sqlite3 >/dev/null &&
     ! readelf -d "$libdir/libtabulo_sqlite.so" 2>/dev/null | grep -q 'NEEDED.*libtsan'; then
    got=$(cd "$work/data" && env -u LD_LIBRARY_PATH sqlite3 :memory: ".load $libdir/libtabulo_sqlite" \
      "CREATE VIRTUAL TABLE p USING dbase('PEOPLE.DBF')" "SELECT count(*) > 0 FROM p")
    [ "$got" = 1 ] || { echo "the installed module does not load: $got"; exit 1; }
  fi
  cat > "$work/sql.c" <<'C'
#include <stdio.h>
#include <tabulo/tabulo_sqlite.h>
int main(void) {
    sqlite3* db;
    sqlite3_stmt* st;
    if (sqlite3_open(":memory:", &db) || tabulo_sqlite_register(db)) return 1;
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE p USING dbase('PEOPLE.DBF')", 0, 0, 0)) return 2;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM p", -1, &st, 0) || sqlite3_step(st) != SQLITE_ROW) return 3;
    printf("%d\n", sqlite3_column_int(st, 0) > 0);
    sqlite3_finalize(st);
    return sqlite3_close(db);
}
C
  cc $flags -o "$work/sql-pc" "$work/sql.c" $(pkg-config --cflags --libs tabulo_sqlite) \
    -Wl,-rpath,"$(pkg-config --variable=libdir tabulo_sqlite)"
  [ "$(cd "$work/data" && env -u LD_LIBRARY_PATH "$work/sql-pc")" = 1 ] || { echo "tabulo_sqlite_register failed"; exit 1; }
fi
echo "consumer builds through find_package and pkg-config"
