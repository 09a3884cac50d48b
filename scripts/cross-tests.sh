#!/usr/bin/env bash
# Builds the tool for aarch64 and for s390x, which is big-endian, and runs the
# end-to-end tests against each under qemu-user; and replays the fuzz inputs and runs the
# differential count check there, so the portable kernel is compared with the literal
# sort and with an independent count on each architecture.
#   scripts/cross-tests.sh    (after `cmake --workflow --preset dev`)
set -euo pipefail
cd "$(dirname "$0")/.."

for arch in aarch64 s390x; do
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch"
  echo "== velto for $arch under qemu-$arch-static"
  VELTO_RUNNER="qemu-$arch-static" VELTO_EXE="$PWD/build/$arch/src/velto" build/dev/tests/velto_tests
  "qemu-$arch-static" "build/$arch/fuzz/velto-fuzz-replay" fuzz/regressions build/dev/fuzz/seeds
  "qemu-$arch-static" "build/$arch/fuzz/velto-fuzz-kernels-replay" fuzz/regressions-kernels \
    build/dev/fuzz/kernel-seeds
  "qemu-$arch-static" "build/$arch/tests/velto-count-check" --large
done
