#!/usr/bin/env bash
# run.sh BUILD_DIR [SECONDS]: makes the seed corpora and runs each fuzz target
# for a bounded time. Fails when a target finds a crash, a leak or a timeout.
set -euo pipefail
build=$1 seconds=${2:-60}
corpus=$build/corpus artifacts=$build/artifacts
rm -rf "$corpus" && mkdir -p "$artifacts"
"$build/fuzz/make_seeds" "$corpus"
status=0
for t in table index memo read; do
  echo "fuzz_$t: $seconds s"
  mkdir -p "$corpus/$t-work"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/$t-" -print_final_stats=1 "$corpus/$t-work" "$corpus/$t" \
       >"$build/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t found a problem:"; tail -n 40 "$build/fuzz_$t.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$build/fuzz_$t.log" | tail -n 2
  fi
done
exit $status
