#!/usr/bin/env bash
# One command for the comparison: builds bench/compare in Release (in
# build-bench, or $BUILD), runs it, then one repetition at N = 10,000,000
# (LARGE_N; 0 leaves it out) of W1, W3, W4 and W6 with each side's files and
# peak memory, then W1-W5 with one and two processes on one table at once
# (compare_two, at TWO_N = 1,000,000; 0 leaves it out), then the
# per-operation counts at N = 20,000 and at N = 2,000
# (where xbase64's index still survives), and prints the whole report as
# Markdown on standard output (RESULTS.md is one such report). Arguments go
# to the first run of compare (e.g. --n 200000 --reps 1).
#
#   bench/compare/run.sh > bench/compare/RESULTS.md
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" --target compare >&2
[ -x "$build/bench/compare/compare" ] || { echo "run.sh: compare was not built (see the cmake messages)" >&2; exit 1; }

echo "# bench/compare: TABULO, xbase64, shapelib and SQLite side by side"
echo
echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')," \
     "\`nproc\` $(nproc); \`lscpu | head\`:"
echo
echo '```'
lscpu | head
echo '```'
echo
"$build/bench/compare/compare" --footprint "$@"
large=${LARGE_N:-10000000}
if [ "$large" -gt 0 ]; then
  echo
  "$build/bench/compare/compare" --n "$large" --reps 1 --workloads W1,W3,W4,W6 --host-calls-n 0 --footprint \
    --sides floor,tabulo,tabulo-x,tabulo-rbr,sqlite,shapelib
fi
two=${TWO_N:-1000000}
if [ "$two" -gt 0 ] && [ -x "$build/bench/compare/compare_two" ]; then
  echo
  "$build/bench/compare/compare_two" --n "$two" --procs 1,2
fi
echo
bench/compare/callgrind.sh "$build" 20000
echo
bench/compare/callgrind.sh "$build" 2000
