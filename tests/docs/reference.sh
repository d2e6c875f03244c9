#!/usr/bin/env bash
# reference.sh SOURCE_DIR OUT_DIR
# Builds the HTML reference as make docs does; Doxygen's warnings are errors
# (docs/Doxyfile), so an undocumented declaration fails here.
set -euo pipefail
src=$1 out=$2
if ! command -v doxygen >/dev/null; then
  [ -n "${TABULO_REQUIRE_PEERS:-}" ] && { echo "doxygen is missing"; exit 1; }
  echo "install the Debian package doxygen to build the reference"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
cd "$src"
TABULO_DOCS_OUT=$out doxygen docs/Doxyfile
test -f "$out/html/index.html"
echo "reference built without warnings: $out/html/index.html"
