#!/usr/bin/env bash
# Files made by the Windows build and by the Linux build are the same, byte
# for byte, and each build reads the other's files as its own:
#   win/crosscheck.sh MINGW-BUILD LINUX-BUILD
# MINGW-BUILD holds bin/tabulo_crosscheck.exe (make windows), LINUX-BUILD
# a Linux build with src/libtabulo_internal.a. Runs the Windows side under
# Wine, in a prefix of its own unless the caller started one (win/wine-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mingw=$(realpath "${1:-build-mingw}")
linux=$(realpath "${2:-build-win-linux}")
if [ -z "${TABULO_WINE_STARTED:-}" ]; then
  source win/wine-env.sh
  wine_start
fi
wine=$TABULO_WINE

linux_exe=$linux/win-crosscheck
g++ -std=c++20 -O1 -Iinclude -Isrc win/crosscheck.cpp "$linux/src/libtabulo_internal.a" -o "$linux_exe"
win_exe=$mingw/bin/tabulo_crosscheck.exe

work=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-cross-XXXXXX")
mkdir "$work/lin" "$work/win"
"$linux_exe" write "$work/lin"
# The Windows side gets a Windows name: drive letter and backslashes.
"$wine" "$win_exe" write "$("$wine" winepath -w "$work/win" 2>/dev/null | tr -d '\r')"

status=0
files=$(cd "$work/lin" && ls)
[ "$files" = "$(cd "$work/win" && ls)" ] || { echo "different file names"; status=1; }
for f in $files; do
  if cmp -s "$work/lin/$f" "$work/win/$f"; then
    echo "same bytes: $f ($(stat -c %s "$work/lin/$f") bytes)"
  else
    echo "DIFFERENT: $f"; cmp "$work/lin/$f" "$work/win/$f" | head -3 || true; status=1
  fi
done

cp -r "$work/lin" "$work/lin.before"; cp -r "$work/win" "$work/win.before"
"$linux_exe" read "$work/lin" > "$work/lin-reads-lin.txt"
"$linux_exe" read "$work/win" > "$work/lin-reads-win.txt"
"$wine" "$win_exe" read "$("$wine" winepath -w "$work/lin" 2>/dev/null | tr -d '\r')" | tr -d '\r' > "$work/win-reads-lin.txt"
"$wine" "$win_exe" read "$("$wine" winepath -w "$work/win" 2>/dev/null | tr -d '\r')" | tr -d '\r' > "$work/win-reads-win.txt"
for listing in lin-reads-win win-reads-lin win-reads-win; do
  if cmp -s "$work/lin-reads-lin.txt" "$work/$listing.txt"; then
    echo "same listing: $listing ($(wc -l < "$work/$listing.txt") lines)"
  else
    echo "DIFFERENT listing: $listing"; diff "$work/lin-reads-lin.txt" "$work/$listing.txt" | head -5 || true; status=1
  fi
done
diff -r "$work/lin" "$work/lin.before" >/dev/null && diff -r "$work/win" "$work/win.before" >/dev/null ||
  { echo "reading changed a file"; status=1; }
grep -q "^records 400," "$work/lin-reads-lin.txt" || { echo "unexpected listing:"; tail -3 "$work/lin-reads-lin.txt"; status=1; }
rm -rf "$work"
[ $status = 0 ] && echo "crosscheck: the Windows and Linux builds write and read the same files"
exit $status
