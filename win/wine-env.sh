# Sourced by the Windows scripts: a fresh Wine prefix for this run, quiet,
# with one wineserver that lives until the script ends.
#   wine_start   sets WINEPREFIX, WINEDEBUG and TABULO_WINE (the loader of
#                64-bit programs) and starts Wine; on exit the wineserver
#                stops and the prefix is removed.
# Debian's wine64 package alone puts its programs in /usr/lib/wine; the
# wine package adds the names in /usr/bin.
wine_start() {
  export WINEDEBUG=-all
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-wine-XXXXXX")
  TABULO_WINE=${TABULO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
  TABULO_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  export TABULO_WINE TABULO_WINESERVER TABULO_WINE_STARTED=1
  trap '"$TABULO_WINESERVER" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  # Wine's own services start once here with their output detached;
  # otherwise every program run waits for them to stop before it ends.
  "$TABULO_WINESERVER" -p
  "$TABULO_WINE" wineboot --init </dev/null >/dev/null 2>&1 || true
}
