#!/usr/bin/env bash
# valgrind memcheck over a small palvex conversion, with and without error
# diffusion, also with a palette file, a splice run and palcut's statistics
# and palette, using the normal (not sanitized) build. Fails on
# any invalid read or write, any use of uninitialised memory and any definite
# leak (a conversion releases what it built when it ends, so palvex leaves
# nothing in use; blocks still reachable at exit would not be counted). Each
# output must also equal the one of a run without valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
if [ ! -x "$build/palvex/palvex" ] || [ ! -x "$build/splice/splice" ] || [ ! -x "$build/palcut/palcut" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target palvex splice palcut
fi
palvex=$build/palvex/palvex
splice=$build/splice/splice
palcut=$build/palcut/palcut

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 40x24 image of gradients and a checkered pattern: many cells, so the
# quantizer splits and the lookup builds lists for many of them.
width=40 height=24
{
  printf "\\x$(printf %02x $width)\\x00\\x$(printf %02x $height)\\x00"
  for ((y = 0; y < height; y++)); do
    line="\\x$(printf %02x "$y")\\x00"
    for plane in 0 1 2; do
      for ((x = 0; x < width; x++)); do
        case $plane in
          0) v=$(( x * 6 )) ;;
          1) v=$(( y * 10 + ((x + y) % 2) * 40 )) ;;
          2) v=$(( (x * y * 3) % 256 )) ;;
        esac
        line+="\\x$(printf %02x $(( v % 256 )))"
      done
    done
    printf "$line"
  done
} >"$work/in.raw"

memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite --track-origins=yes)

failed=0
check() {
  local name=$1 plain=$2 checked=$3
  shift 3
  if ! "${memcheck[@]}" "$@" >"$work/$name.out" 2>&1; then
    echo "valgrind: $name failed"
    cat "$work/$name.out"
    failed=1
  elif ! cmp -s "$plain" "$checked"; then
    echo "valgrind: $name wrote other bytes than a run without valgrind"
    failed=1
  else
    echo "valgrind: $name clean"
  fi
}

# palvex-dither is -d, palvex-stable -s.
diffusion_name() { case "$1" in -d) echo -dither ;; -s) echo -stable ;; esac; }

for dither in "" -d -s; do
  name=palvex$(diffusion_name "$dither")
  "$palvex" -16 $dither -i"$work/in.raw" -o"$work/plain$dither.gif" >/dev/null 2>&1
  check "$name" "$work/plain$dither.gif" "$work/checked$dither.gif" \
    "$palvex" -16 $dither -i"$work/in.raw" -o"$work/checked$dither.gif"
done

# Two overlapping partial files, named out of order: scanlines 10-23 and 0-14.
record=$(( 3 * width + 2 ))
head -c 4 "$work/in.raw" >"$work/top.raw"
tail -c +5 "$work/in.raw" | head -c $(( 15 * record )) >>"$work/top.raw"
head -c 4 "$work/in.raw" >"$work/bottom.raw"
tail -c +$(( 5 + 10 * record )) "$work/in.raw" >>"$work/bottom.raw"
check splice "$work/in.raw" "$work/joined.raw" "$splice" "$work/bottom.raw" "$work/top.raw" -o "$work/joined.raw"

# Statistics of the image, then a palette from them and from the image again.
"$palcut" -s -o "$work/plain.stats" "$work/in.raw"
check palcut-stats "$work/plain.stats" "$work/checked.stats" "$palcut" -s -o "$work/checked.stats" "$work/in.raw"
# The palette's Name: line is the output's name, so both runs write one name.
mkdir "$work/plain" "$work/checked"
"$palcut" -16 -o "$work/plain/in.gpl" "$work/plain.stats" "$work/in.raw"
check palcut "$work/plain/in.gpl" "$work/checked/in.gpl" \
  "$palcut" -16 -o "$work/checked/in.gpl" "$work/plain.stats" "$work/in.raw"

# The image with its own palette from a file: the bytes of the plain conversion.
"$palcut" -16 -o "$work/own.gpl" "$work/in.raw"
for dither in "" -d -s; do
  check "palvex-palette$(diffusion_name "$dither")" "$work/plain$dither.gif" "$work/own$dither.gif" \
    "$palvex" -16 $dither -p"$work/own.gpl" -i"$work/in.raw" -o"$work/own$dither.gif"
done

exit "$failed"
