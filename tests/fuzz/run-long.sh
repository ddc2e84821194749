#!/usr/bin/env bash
# Runs every fuzz target for longer than the test suite does, by hand:
#   tests/fuzz/run-long.sh [seconds per target, default 600] [build dir, default build-fuzz]
# The targets run side by side. Inputs found are kept in <build dir>/work/<target>/corpus
# and reused by the next run; add the interesting ones to tests/fuzz/corpus/<target>/ by hand
# (after libFuzzer's -merge=1 to keep the seeds few).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-600}
dir=${2:-$here/../../build-fuzz}
"$here/build.sh" "$dir"
pids=()
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  "$here/run.sh" "$dir/fuzz-$target" "$seeds" "$seconds" "$dir/work/$target" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
