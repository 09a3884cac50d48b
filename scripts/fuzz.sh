#!/usr/bin/env bash
# Fuzzes each target for SECONDS (default 60) from its generated seeds, and fails on any
# crash, leak, sanitizer report or difference from the literal sort. New failing
# inputs land in fuzz/regressions/ (the whole run) or fuzz/regressions-kernels/.
#   scripts/fuzz.sh [SECONDS] [run|kernels|both]
# FUZZ_JOBS=N runs N fuzzing processes at once (libFuzzer's fork mode).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
which=${2:-both}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz NAME BINARY MAX_LEN REGRESSIONS SEED_ARGS...
fuzz() {
  local name=$1 binary=$2 max_len=$3 regressions=$4
  shift 4
  local dir="$work/$name"
  mkdir -p "$dir/corpus"
  build/fuzz/fuzz/velto-fuzz-seeds "$@" "$dir/seeds"
  echo "== $name: $seconds s"
  # The whole run's buffer may reach 2 GiB minus one byte; untouched, it costs no memory.
  local status=0 fork=()
  if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
    fork=(-fork="$FUZZ_JOBS" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  fi
  "$binary" "$dir/corpus" "$dir/seeds" "$regressions" "${fork[@]}" \
    -max_total_time="$seconds" -max_len="$max_len" -malloc_limit_mb=2100 -rss_limit_mb=3072 \
    -artifact_prefix="$dir/" -print_final_stats=1 >"$dir/log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ +DONE' "$dir/log" || true
  # In fork mode the executions of every process are the count of the last status line.
  [ ${#fork[@]} -eq 0 ] || grep -E '^#[0-9]+: ' "$dir/log" | tail -n 1 || true
  echo "corpus: $(find "$dir/corpus" -type f | wc -l) inputs"
  local crashes
  crashes=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \))
  if [ "$status" -ne 0 ] || [ -n "$crashes" ]; then
    tail -n 40 "$dir/log"
    for f in $crashes; do cp "$f" "$regressions/"; echo "saved $regressions/$(basename "$f")"; done
    echo "fuzzing $name failed (status $status)"
    return 1
  fi
  echo "crashes: 0"
}

if [ "$which" != kernels ]; then
  fuzz run build/fuzz/fuzz/velto-fuzz 8192 fuzz/regressions
fi
if [ "$which" != run ]; then
  # Up to 341 elements: slices of one block and of several.
  fuzz kernels build/fuzz/fuzz/velto-fuzz-kernels 1024 fuzz/regressions-kernels --elements
fi
