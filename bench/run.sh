#!/usr/bin/env bash
# The palvex benchmark: builds palvex (Release, its own build directory),
# generates the inputs, converts them with palvex and with the general tools
# from Debian's packages, and prints the table (bench/RESULTS.md explains it).
#
#   bash bench/run.sh            full run: 4096x4096 inputs, 5 runs each
#   bash bench/run.sh --quick    CI: small inputs, one run, no timing checks
#   bash bench/run.sh --runs N   full run with N runs per command
#
# Run as root on a machine without the peers, it installs them with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=full
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick; runs=1 ;;
    --runs) runs="$2"; shift ;;
    *) echo "usage: bash bench/run.sh [--quick] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

# The photograph: a macro shot of a flower from the MATE desktop's wallpapers.
photo=/usr/share/backgrounds/mate/nature/Garden.jpg

# 1. Peers and helpers, from Debian's packages.
need=()
command -v convert-im6.q16 >/dev/null || command -v magick >/dev/null || need+=(imagemagick)
command -v gm >/dev/null || need+=(graphicsmagick)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v pnmcolormap >/dev/null || need+=(netpbm)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/time ] || need+=(time)
[ -f "$photo" ] || need+=(mate-backgrounds)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "bench: missing ${need[*]}; install them (as root: apt-get install ${need[*]})" >&2
    exit 1
  fi
fi

# 2. palvex and the input generator, optimised, in a build directory of their own.
build=build/bench
echo "== building palvex (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEX_BENCH=ON -DPALVEX_TESTS=OFF \
  -DPALVEX_WERROR=OFF >/dev/null
cmake --build "$build" --target palvex rawgen >/dev/null

# 3. Inputs, the table and the checks.
exec /usr/bin/python3 bench/bench.py --mode "$mode" --runs "$runs" --build "$build" --photo "$photo"
