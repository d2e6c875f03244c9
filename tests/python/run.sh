#!/usr/bin/env bash
# run.sh TESTS_DIR: the Python package's tests with Debian's python3 and
# pytest. Exit 77 (skipped) when pytest is missing, unless TABULO_REQUIRE_PEERS
# is set.
set -euo pipefail
tests=$1
python=/usr/bin/python3
if ! "$python" -c 'import pytest' 2>/dev/null; then
  if [ -n "${TABULO_REQUIRE_PEERS:-}" ]; then
    echo "missing peer: python3-pytest" >&2
    exit 1
  fi
  echo "install the Debian package python3-pytest to run the Python tests"
  exit 77
fi
source "$tests/sanitizers.sh" "$TABULO_LIBRARY"
cd "$tests"
export PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
