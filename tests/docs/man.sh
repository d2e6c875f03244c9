#!/usr/bin/env bash
# man.sh PAGE...
# Each manual page renders with groff's man macros and every warning on,
# and (where man-db is there) through man -l as a reader sees it, with
# nothing on standard error.
set -euo pipefail
if ! command -v groff >/dev/null; then
  [ -n "${TABULO_REQUIRE_PEERS:-}" ] && { echo "groff is missing"; exit 1; }
  echo "install the Debian package groff-base to check the manual pages"
  exit 77
fi
status=0
for page in "$@"; do
  test -s "$page" || { echo "$page: missing or empty"; status=1; continue; }
  complaints=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || echo "groff failed")
  if command -v man >/dev/null; then
    complaints+=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
  fi
  if [ -n "$complaints" ]; then
    echo "$page:"; echo "$complaints"; status=1
  else
    echo "$page: renders cleanly"
  fi
done
exit $status
