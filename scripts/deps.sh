#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need when they are
# missing. Runs apt-get only as root; otherwise prints the command to run.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libcli11-dev libcsv-dev libsqlite3-dev python3-pytest)
[ "${TABULO_DEPS_EXTRA:-}" ] && packages+=(${TABULO_DEPS_EXTRA})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "tabulo: installing missing packages: ${missing[*]}"
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "tabulo: run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
