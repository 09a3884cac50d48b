#!/usr/bin/env bash
# Builds the Windows console program for x86_64 and i686 with mingw-w64 and runs the
# end-to-end tests against each: x86_64 under wine64, i686 under 32-bit wine in a
# prefix of its own. Each build counts with the best kernel it has for this processor;
# one more x86_64 build, without the AVX-512 kernel, counts with the AVX2 one.
#   scripts/windows-tests.sh    (after `cmake --workflow --preset dev`)
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
cmake --preset win64 -B build/win64-avx2 -DVELTO_KERNELS="avx2;portable" >/dev/null
cmake --build build/win64-avx2 --target velto -j 2

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko install prompts

# run_suite WINE ARCH PREFIX EXE
run_suite() {
  echo "== $4 under $1 ($2)"
  export WINEARCH=$2 WINEPREFIX=$3
  mkdir -p "$3" # the server changes into the prefix, so it must exist before wineboot
  # A wine server that stops when its last client ends can refuse the next one
  # ("recvmsg: Connection reset by peer"): one server stays up for the whole suite.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -p
  "$1" wineboot --init >/dev/null 2>&1 || true
  local status=0
  VELTO_RUNNER=$1 VELTO_EXE=$4 build/dev/tests/velto_tests || status=$?
  /usr/lib/wine/wineserver -k || true
  return "$status"
}

wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
run_suite "$wine64" win64 "$PWD/build/wineprefix" "$PWD/build/win64/src/velto.exe"
run_suite "$wine64" win64 "$PWD/build/wineprefix" "$PWD/build/win64-avx2/src/velto.exe"
run_suite "$(command -v wine)" win32 "$PWD/build/wineprefix32" "$PWD/build/win32/src/velto.exe"
