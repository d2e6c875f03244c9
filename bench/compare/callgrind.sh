#!/usr/bin/env bash
# Instructions and system calls per operation of every workload (per record
# for W1, W2, W3, W5 and W6, per lookup for W4), which stay the same from run
# to run where seconds do not. Instructions: valgrind --tool=callgrind,
# collected only inside the measured workload. System calls: strace -c over
# the whole program, minus a run that does only the workload's prerequisites
# (--dry).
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

# Instructions collected inside the measured call, or a reason; empty where
# the side has no such workload.
instructions() {  # side workload
  local log=$work/cg.log out=$work/cg.out
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
       $(side_cmd "$1" "$2" "$work/d") --callgrind >"$work/cg.stdout" 2>"$log"; then
    echo "crashed"; return
  fi
  if grep -q "^$2 n/a" "$work/cg.stdout"; then return; fi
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
  case "$1" in crashed|failed) echo "$1";; '') echo "";; *) awk -v c="$1" -v o="$2" 'BEGIN {printf "%.1f", c / o}';; esac
}

sides="floor tabulo tabulo-x tabulo-rbr xbase64 sqlite shapelib"
names() {  # side
  case "$1" in
    floor) echo "floor (one pwrite, one pread per record)";;
    tabulo) echo "TABULO";;
    tabulo-x) echo "TABULO, handle denying write";;
    tabulo-rbr) echo "TABULO, record-by-record build (before)";;
    xbase64) echo "xbase64 (i386 build)";;
    sqlite) echo "SQLite";;
    shapelib) echo "shapelib";;
  esac
}

ir_rows="" sc_rows=""
for side in $sides; do
  if [ "$side" = xbase64 ] && [ ! -x "$bin/compare_xbase64" ]; then continue; fi
  ir="| $(names $side)" sc="| $(names $side)"
  for w in W1 W2 W3 W4 W5 W6; do
    ops=$n; [ $w = W4 ] && ops=$lookups
    count=$(instructions $side $w)
    ir="$ir | $(per_op "$count" $ops)"
    if [ -z "$count" ]; then sc="$sc | "; continue; fi
    if [ $have_strace = 1 ]; then
      full=$(syscalls $side $w)
      dry=$(syscalls $side $w --dry)
      case "$full$dry" in
        *crashed*) sc="$sc | crashed";;
        *) sc="$sc | $(per_op $((full - dry)) $ops)";;
      esac
    else
      sc="$sc | (no strace)"
    fi
  done
  ir_rows="$ir_rows$ir |"$'\n'
  sc_rows="$sc_rows$sc |"$'\n'
done

echo "### Instructions per operation at N = $n ($lookups lookups in W4; per record elsewhere)"
echo
echo "| Library | W1 | W2 | W3 | W4 | W5 | W6 |"
echo "|---|--:|--:|--:|--:|--:|--:|"
printf '%s' "$ir_rows"
echo
echo "### System calls per operation at N = $n"
echo
echo "| Library | W1 | W2 | W3 | W4 | W5 | W6 |"
echo "|---|--:|--:|--:|--:|--:|--:|"
printf '%s' "$sc_rows"
