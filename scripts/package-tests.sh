#!/usr/bin/env bash
# Builds the packages, checks the Debian one with lintian, installs it, runs the
# installed tool on the sample and finds its manual page, then removes it again; and
# checks what each Windows zip holds.
#   scripts/package-tests.sh    (as root, on a machine where velto is not installed)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset package
version=$(sed -n 's/^project(velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/package/velto_${version}_amd64.deb

echo "== lintian $deb"
lintian --fail-on error --display-info "$deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== installed"
dpkg -i "$deb"
trap 'dpkg -r velto >/dev/null' EXIT
/usr/bin/velto sample/sample.bmp /c
man -w velto

for arch in win64 win32; do
  zip=build/package/velto-$version-$arch.zip
  echo "== $zip"
  listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  dir=velto-$version-$arch
  expected="$dir/LICENSE $dir/README.md $dir/velto.exe "
  if [ "$listing" != "$expected" ]; then
    echo "unexpected contents: $listing"
    exit 1
  fi
  echo "$listing"
done
