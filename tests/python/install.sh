#!/usr/bin/env bash
# install.sh BUILD_DIR SOURCE_DIR: the Python package as installed. With
# `cmake --install` it lands where Debian's python3 finds it and loads the
# library installed beside it (no TABULO_LIBRARY, no LD_LIBRARY_PATH);
# `pip install` builds it without the network.
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TABULO_LIBRARY LD_LIBRARY_PATH PYTHONPATH
source "$src/tests/python/sanitizers.sh" "$build/src/libtabulo.so.1"

# A program that makes a table, reads it back and says which library it used.
cat >"$work/use.py" <<'PY'
import datetime, tabulo
with tabulo.create("PEOPLE", [("ID", "C", 4), ("BORN", "D")], [("ID", "ID", "C4U")], encoding="ascii") as t:
    t.append({"ID": "P002", "BORN": datetime.date(1999, 12, 31)})
    t.append({"ID": "P001"})
with tabulo.open("PEOPLE", indexes=["ID"], encoding="ascii") as t:
    assert [(r["ID"], r["BORN"]) for r in t.index("ID")] == [("P001", None), ("P002", datetime.date(1999, 12, 31))]
print(tabulo._lib.lib._name)
PY

# cmake --install into a prefix of its own: the package finds the library beside it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
package=$(echo "$work"/prefix/lib/python3/dist-packages/tabulo)
test -f "$package/__init__.py" && test -f "$package/_libpath.py"
mkdir "$work/run" && cd "$work/run"
used=$(PYTHONPATH="$work/prefix/lib/python3/dist-packages" "$python" "$work/use.py")
case "$used" in
  "$package"/*) test "$(realpath "$used")" = "$(realpath "$(find "$work/prefix" -name libtabulo.so.1)")" ;;
  *) echo "the installed package loaded $used, not the library installed beside it"; exit 1 ;;
esac

# The default prefix /usr/local: the versioned directory Debian's python3 searches.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >/dev/null
site=$("$python" -c 'import sys; print(*[p for p in sys.path if p.startswith("/usr/local/")])')
test -n "$site" && test -f "$work/stage$site/tabulo/_libpath.py" || {
  echo "no package in $work/stage$site, where $python looks under /usr/local"; exit 1; }

# pip, offline, from a copy (a build writes into the source tree).
if ! "$python" -m pip --version >/dev/null 2>&1; then
  if [ -n "${TABULO_REQUIRE_PEERS:-}" ]; then echo "missing peer: python3-pip"; exit 1; fi
  echo "the package installs with cmake --install (install python3-pip to try pip too)"
  exit 0
fi
cp -r "$src/python" "$work/source"
"$python" -m pip install -q --root-user-action=ignore --no-build-isolation --no-index \
  --target "$work/pip" "$work/source"
rm -f PEOPLE.* ID.NDX
PYTHONPATH="$work/pip" TABULO_LIBRARY=$(find "$work/prefix" -name libtabulo.so.1) "$python" "$work/use.py" >/dev/null
echo "the package installs with cmake --install and with pip"
