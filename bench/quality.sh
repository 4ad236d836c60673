#!/usr/bin/env bash
# The picture quality benchmark: builds palvex (Release, in build/bench, as
# bench/run.sh does), converts a set of images at 256, 64 and 16 colors with
# palvex (plain, -d, -r, -d -r) and with the general tools from Debian's
# packages (ImageMagick, ffmpeg, Pillow, pngquant), scores every result
# against the original (PSNR, SSIM, butteraugli) and prints the tables in
# Markdown; bench/quality.py does the work, bench/quality_chart.py draws the
# chart (bench/RESULTS.md, Picture quality, explains both).
#
#   bash bench/quality.sh            full run: six images, N = 256, 64, 16,
#                                    palvex 5 runs, the peers 2; the cost of -r
#                                    on the 4096x4096 inputs and on noise; the
#                                    tables go to build/bench/quality.md, the
#                                    chart to bench/quality.png
#   bash bench/quality.sh --quick    tiny images, N = 16, one run each, the peers
#                                    that are installed and no others; nothing
#                                    is installed; everything goes to build/bench
#   bash bench/quality.sh --runs N   full run with N runs of each palvex command
#   bash bench/quality.sh --cost [--runs N]
#                                    the cost of -r alone (at least 5 runs, or N),
#                                    to build/bench/quality-cost.md
#
# Run as root on a machine without the peers, the full run installs them with
# apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: bash bench/quality.sh [--quick | --cost] [--runs N]"
mode=full
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick; runs=1 ;;
    --cost) mode=cost ;;
    --runs)
      [[ "${2-}" =~ ^[1-9][0-9]*$ ]] || { echo "quality: $1 needs a positive number" >&2; exit 2; }
      runs="$2"
      shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
build=build/bench

# The photographs, from the MATE desktop's wallpapers: the speed benchmark's
# marigold, a ladybird among forget-me-nots, a storm sky over a road, and
# dune grass before the sea.
backgrounds=/usr/share/backgrounds/mate/nature
photos=("$backgrounds/Garden.jpg" "$backgrounds/LadyBird.jpg" "$backgrounds/Storm.jpg"
  "$backgrounds/Dune.jpg")

# 1. Peers, metrics and helpers, from Debian's packages. The quick run
# installs nothing: it uses what is there and leaves out the rest.
# The cost run needs ImageMagick for the photograph and the decoding alone.
need=()
command -v convert-im6.q16 >/dev/null || command -v magick >/dev/null || need+=(imagemagick)
if [ "$mode" != cost ]; then
  command -v ffmpeg >/dev/null || need+=(ffmpeg)
  command -v pngquant >/dev/null || need+=(pngquant)
  command -v butteraugli >/dev/null || need+=(butteraugli)
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
  /usr/bin/python3 -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
fi
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
[ -f "${photos[0]}" ] || need+=(mate-backgrounds)
[ -x /usr/bin/time ] || need+=(time)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ "$mode" = quick ]; then
  [ ${#need[@]} -eq 0 ] || echo "== quick run without ${need[*]}" >&2
  for tool in time cmake ninja-build; do
    if [[ " ${need[*]} " == *" $tool "* ]]; then
      echo "quality: the quick run needs $tool (as root: apt-get install $tool)" >&2
      exit 1
    fi
  done
elif [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "quality: missing ${need[*]}; install them (as root: apt-get install ${need[*]})" >&2
    exit 1
  fi
fi

# 2. palvex, the input generator and the demo scene, optimised, in the
# speed benchmark's build directory (configured the same way).
echo "== building palvex (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEX_BENCH=ON -DPALVEX_TESTS=OFF \
  -DPALVEX_WERROR=OFF >/dev/null
cmake --build "$build" --target palvex rawgen scene splice >/dev/null

# 3. Inputs, conversions, scores, the tables and the chart.
cmd=(/usr/bin/python3 bench/quality.py --mode "$mode" --runs "$runs" --build "$build" --photos "${photos[@]}")
case "$mode" in
  full) exec "${cmd[@]}" --report "$build/quality.md" --chart bench/quality.png ;;
  quick) exec "${cmd[@]}" --report "$build/quality-quick.md" --chart "$build/quality-quick.png" ;;
  cost) exec "${cmd[@]}" --report "$build/quality-cost.md" ;;
esac
