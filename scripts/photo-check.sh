#!/usr/bin/env bash
# Counts real photographs with every kernel, natively and on the emulated processors,
# against an independent count: the nature photographs of Debian's mate-backgrounds (and
# its 5640 x 3172 picture), converted to 24-bit bitmaps with ImageMagick here, nothing
# stored. Photographs reach paths of the sort that crafted pictures seldom do.
#   scripts/photo-check.sh    (after `cmake --workflow --preset dev`)
set -euo pipefail
cd "$(dirname "$0")/.."

backgrounds=/usr/share/backgrounds/mate
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for jpeg in "$backgrounds"/nature/*.jpg "$backgrounds"/abstract/Elephants_5640x3172.jpg; do
  convert "$jpeg" -type TrueColor "BMP3:$work/$(basename "$jpeg" .jpg).bmp"
done
photos=("$work"/*.bmp)
echo "== ${#photos[@]} photographs, natively"
build/dev/tests/velto-count-check "${photos[@]}"
# Each emulated processor model of the kernel list, for the kernel it chooses.
while read -r kernel _ _ cpu; do
  echo "== on an emulated ${cpu%%,*}, with the $kernel kernel"
  qemu-x86_64-static -cpu "$cpu" build/dev/tests/velto-count-check "${photos[@]}"
done < <(awk '!/^#/ && NF >= 4 && $4 != "-"' src/colors/kernels/kernels.txt)
