#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its committed seeds:
#   run.sh <target binary> <seed corpus dir> <seconds> <work dir> [libFuzzer options...]
# New inputs go to <work dir>/corpus (the committed seeds stay as they are; QUARN_FUZZ_FRESH=1
# empties the work dir first, so one run does not steer the next); an input that
# crashes or breaks a property is kept as <work dir>/crash-* and the run fails. The last lines
# give the figures: executions, time, corpus size.
set -euo pipefail
binary=$1 seeds=$2 seconds=$3 work=$4
shift 4
[ "${QUARN_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$work"
mkdir -p "$work/corpus"
log="$work/last-run.log"
status=0
"$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?
name=$(basename "$binary")
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "$name: FAILED (status $status); the input is in $work/"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
corpus=$(find "$work/corpus" -type f | wc -l)
echo "$name: ${runs:-?} executions in ${elapsed:-?} s, no crash, no property failure ($corpus new inputs kept in $work/corpus)"
