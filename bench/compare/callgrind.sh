#!/usr/bin/env bash
# Instructions and system calls per operation for W3 (per appended record)
# and W4 (per lookup), which stay the same from run to run where seconds do
# not. Instructions: valgrind --tool=callgrind, collected only inside the
# measured workload. System calls: strace -c over the whole program, minus a
# run that does only the workload's prerequisites (--dry).
#
#   bench/compare/callgrind.sh [BUILD_DIR] [N] [LOOKUPS]
#   (defaults: build-bench, 20000, 100000)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
n=${2:-20000}
lookups=${3:-100000}
bin=$build/bench/compare
[ -x "$bin/compare" ] || { echo "callgrind.sh: build the compare target first ($bin/compare)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
have_strace=1
command -v strace >/dev/null || have_strace=0

work=$(mktemp -d /tmp/tabulo-callgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The command line running one workload of one side.
side_cmd() {  # side workload dir
  if [ "$1" = xbase64 ]; then
    echo "$bin/compare_xbase64 --n $n --lookups $lookups --dir $3 --workloads $2"
  else
    echo "$bin/compare --side $1 --n $n --lookups $lookups --dir $3 --workloads $2"
  fi
}

# Instructions collected inside the measured call, or a reason.
instructions() {  # side workload
  local log=$work/cg.log out=$work/cg.out
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
       $(side_cmd "$1" "$2" "$work/d") --callgrind >"$work/cg.stdout" 2>"$log"; then
    echo "crashed"; return
  fi
  if grep -q "^$2 error" "$work/cg.stdout"; then echo "failed"; return; fi
  grep -E '^==[0-9]+== Collected :' "$log" | awk '{print $NF}'
}

# System calls of a run, from strace's summary.
syscalls() {  # side workload [--dry]
  local out=$work/st.txt
  if ! strace -f -qq -c -o "$out" $(side_cmd "$1" "$2" "$work/d") ${3:-} >/dev/null 2>&1; then
    echo "crashed"; return
  fi
  awk '$NF == "total" {s += $4} END {print s + 0}' "$out"
}

per_op() {  # count ops
  case "$1" in ''|crashed|failed) echo "${1:-?}";; *) awk -v c="$1" -v o="$2" 'BEGIN {printf "%.1f", c / o}';; esac
}

echo "### Per operation at N = $n ($lookups lookups in W4)"
echo
echo "| Library | W3 instructions per record | W3 system calls per record | W4 instructions per lookup | W4 system calls per lookup |"
echo "|---|--:|--:|--:|--:|"
for side in tabulo xbase64 sqlite; do
  if [ "$side" = xbase64 ] && [ ! -x "$bin/compare_xbase64" ]; then continue; fi
  row="| $side"
  for w in W3 W4; do
    ops=$n; [ $w = W4 ] && ops=$lookups
    ir=$(instructions $side $w)
    row="$row | $(per_op "$ir" $ops)"
    if [ $have_strace = 1 ]; then
      full=$(syscalls $side $w)
      dry=$(syscalls $side $w --dry)
      case "$full$dry" in
        *crashed*) row="$row | crashed";;
        *) row="$row | $(per_op $((full - dry)) $ops)";;
      esac
    else
      row="$row | (no strace)"
    fi
  done
  echo "$row |"
done
