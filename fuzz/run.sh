#!/usr/bin/env bash
# run.sh BUILD_DIR [SECONDS]: makes the seed corpora and runs each fuzz target
# for a bounded time. Fails when a target finds a crash, a leak or a timeout.
# fuzz_read (the reader of every version) starts from seeds of every version;
# fuzz_tool (the tool's write commands) starts from the table seeds, with
# the commands' output discarded (libFuzzer keeps the sanitizers' reports);
# it is there when the tool was built.
set -euo pipefail
build=$1 seconds=${2:-60}
corpus=$build/corpus artifacts=$build/artifacts
rm -rf "$corpus" && mkdir -p "$artifacts"
"$build/fuzz/make_seeds" "$corpus"
status=0
for t in table index memo read expr tool; do
  seeds=$corpus/$t
  if [ "$t" = tool ]; then
    seeds=$corpus/table
    if [ ! -x "$build/fuzz/fuzz_tool" ]; then echo "fuzz_tool: not built (the tool was not)"; continue; fi
  fi
  echo "fuzz_$t: $seconds s"
  mkdir -p "$corpus/$t-work"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
       -artifact_prefix="$artifacts/$t-" -print_final_stats=1 "$corpus/$t-work" "$seeds" \
       >"$build/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t found a problem:"; tail -n 40 "$build/fuzz_$t.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/fuzz_$t.log" | tail -n 2
  fi
done
exit $status
