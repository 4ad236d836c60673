#!/usr/bin/env bash
# The golden-output check: renders a test image with rawgen, converts it with
# palvex at 2, 16 and 256 colors, each without diffusion, with -d and with -s,
# and compares the SHA-256 of every GIF with the value recorded beside this
# script in IMAGE.sha256. Any changed byte of any GIF fails the check.
#
#   golden.sh check  PALVEX RAWGEN WORKDIR IMAGE...
#   golden.sh update PALVEX RAWGEN WORKDIR IMAGE...   record the current values
#
# `cmake --build build/default --target golden-update` records them for every
# image. Do that only for a change that is meant to alter the output, and say
# so in its commit message.
set -euo pipefail

usage="usage: golden.sh check|update PALVEX RAWGEN WORKDIR IMAGE..."
[ $# -ge 5 ] || { echo "$usage" >&2; exit 2; }
mode=$1 palvex=$2 rawgen=$3 work=$4
shift 4
case "$mode" in check | update) ;; *) echo "$usage" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)

# Each image: the rawgen mode and size. Mid-size, so that every cell that a
# conversion meets is met many times and the wide-image paths are taken.
image_args() {
  case "$1" in
    render) echo "render 1024 768" ;;
    noise) echo "noise 1024 768" ;;
    gradient) echo "gradient 2048 768" ;;
    *) echo "golden.sh: no image named $1" >&2; exit 2 ;;
  esac
}

# The conversions in the order of their lines in IMAGE.sha256, COLORS:OPTION:
# without diffusion and with -d at each count, then with -s at each count.
conversions=()
for colors in 2 16 256; do conversions+=("$colors:" "$colors:-d"); done
for colors in 2 16 256; do conversions+=("$colors:-s"); done

mkdir -p "$work"
status=0
for image in "$@"; do
  read -r kind width height <<<"$(image_args "$image")"
  raw="$work/$image.raw"
  "$rawgen" "$kind" "$width" "$height" "$raw"
  actual="$work/$image.sha256"
  : >"$actual"
  for conversion in "${conversions[@]}"; do
    colors=${conversion%%:*} dither=${conversion#*:}
    gif="$image-$colors${dither}.gif"
    "$palvex" "-$colors" $dither "-i$raw" "-o$work/$gif" >/dev/null 2>"$work/$gif.log" || {
      echo "golden.sh: palvex -$colors $dither failed on $image:" >&2
      cat "$work/$gif.log" >&2
      exit 1
    }
    (cd "$work" && sha256sum "$gif") >>"$actual"
  done
  expected="$here/$image.sha256"
  if [ "$mode" = update ]; then
    cp "$actual" "$expected"
    echo "recorded $expected"
  elif [ ! -f "$expected" ]; then
    echo "golden.sh: no recorded values for $image ($expected)" >&2
    status=1
  elif ! diff -u "$expected" "$actual" >&2; then
    echo "golden.sh: the GIFs of $image differ from the recorded ones (above: - recorded, + now)." >&2
    echo "If the change is meant to alter the output: cmake --build BUILD --target golden-update" >&2
    status=1
  fi
  rm -f "$raw" "$work/$image"-*.gif "$work/$image"-*.log
done
exit "$status"
