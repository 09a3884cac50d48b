#!/usr/bin/env bash
# Builds the packages twice, as a packager would: from two fresh clones of HEAD in two
# folders, the second under another umask and time zone; any byte that differs between
# the two fails, naming the package. Then checks the Debian package with lintian,
# installs it, runs the installed tool on the sample and finds its manual page, then
# removes it again; and checks what each Windows zip holds.
#   scripts/package-tests.sh    (as root, on a machine where velto is not installed)
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
head=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: the packages are built from HEAD ($head), without the uncommitted changes"
fi

tmp=$(mktemp -d)
installed=no
keep=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg -r velto >/dev/null; fi
  if [ "$keep" = yes ]; then echo "both builds kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

# Folders of different names and lengths, so that a build path in any output shows.
first=$tmp/one
second=$tmp/second-build
for dir in "$first" "$second"; do
  git clone -q --no-checkout . "$dir"
  git -C "$dir" checkout -q --detach "$head"
done
(cd "$first" && umask 022 && cmake --workflow --preset package)
(cd "$second" && umask 002 && TZ=JST-9 cmake --workflow --preset package)

echo "== the same bytes from both builds"
packages=$(cd "$first/build/package" && ls -- *.deb *.zip)
if [ "$packages" != "$(cd "$second/build/package" && ls -- *.deb *.zip)" ]; then
  echo "the builds made different sets of packages"
  keep=yes
  exit 1
fi
for package in $packages; do
  if ! cmp -s "$first/build/package/$package" "$second/build/package/$package"; then
    echo "$package differs between two builds of $head"
    keep=yes
  fi
  (cd "$first/build/package" && sha256sum "$package")
done
if [ "$keep" = yes ]; then exit 1; fi

deb=$first/build/package/velto_${version}_amd64.deb
echo "== lintian ${deb##*/}"
lintian --fail-on error --display-info "$deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== installed"
dpkg -i "$deb"
installed=yes
/usr/bin/velto sample/sample.bmp /c
man -w velto

for arch in win64 win32; do
  zip=$first/build/package/velto-$version-$arch.zip
  echo "== ${zip##*/}"
  listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  dir=velto-$version-$arch
  expected="$dir/LICENSE $dir/README.md $dir/velto.exe "
  if [ "$listing" != "$expected" ]; then
    echo "unexpected contents: $listing"
    exit 1
  fi
  echo "$listing"
done
