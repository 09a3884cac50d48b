#!/usr/bin/env bash
# Checks the memory a count takes: the pixel buffer plus at most 8 MB (the program, its
# libraries and the sort's stack), by the peak resident memory of `velto FILE /c` for
# 4096 x 4096 noise, photo-like and flat pictures, and a 54-byte file claiming 20000 x
# 30000 (a 1.8 GB buffer that is never read into: status 8, a few MB). And the stack:
# the sort's, measured by velto-stack-check against the bound the sort states, and the
# counts run under a stack limit of that bound plus 64 KiB. Prints each figure, and
# fails on any beyond its bound. Needs GNU time.
#   scripts/memory.sh [BUILD]    (a build folder with velto, velto-bmpgen,
#                                 velto-stack-check and velto-fuzz-seeds built; default
#                                 build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
allowance_kb=$((8 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/velto-fuzz-seeds" "$work/seeds" >/dev/null

failed=0
"$build/tests/velto-stack-check" | tee "$work/stack" || failed=1
stack_kb=$(($(awk '$1 == "bound" { print $2 }' "$work/stack") / 1024 + 64))
echo "counts under a stack limit of $stack_kb KiB"

# check NAME FILE STATUS BUFFER_BYTES
check() {
  local status=0 kb bound
  (ulimit -s "$stack_kb" && exec /usr/bin/time -f '%M' -o "$work/rss" "$build/src/velto" "$2" /c) \
    >/dev/null 2>&1 || status=$?
  kb=$(tail -n 1 "$work/rss")
  bound=$(($4 / 1024 + allowance_kb))
  echo "| $1 | status $status | peak $((kb / 1024)) MB ($kb kB), bound $((bound / 1024)) MB |"
  if [ "$status" -ne "$3" ] || [ "$kb" -gt "$bound" ]; then
    echo "  expected status $3 and at most $bound kB"
    failed=1
  fi
}

check "54-byte file claiming 20000 x 30000" "$work/seeds/claim-huge.bmp" 8 0
for kind in noise photo flat; do
  "$build/tools/velto-bmpgen" "$kind" 4096 4096 "$work/$kind.bmp"
  check "4096 x 4096 $kind, counted" "$work/$kind.bmp" 0 $((4096 * 4096 * 3 + 1))
done
exit "$failed"
