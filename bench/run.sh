#!/usr/bin/env bash
# The palvex benchmark: builds palvex (Release, its own build directory),
# generates the inputs, converts them with palvex and with the general tools
# from Debian's packages, prints the table and draws it as a chart
# (bench/RESULTS.md explains both).
#
# Every run also checks palvex's output: the SHA-256s of its GIFs and their
# inputs against bench/sha256.txt, and the golden images against
# tests/golden. Any difference ends the run with status 1.
#
#   bash bench/run.sh            full run: 4096x4096 inputs, 5 runs each;
#                                the chart goes to bench/results.png
#   bash bench/run.sh --quick    CI: small inputs, one run, no timing checks;
#                                the chart goes to build/bench/results.png
#   bash bench/run.sh --runs N   full run with N runs per command
#   bash bench/run.sh --scale [--scale-size N] [--scale-image noise]
#                                palvex alone on an NxN render or random noise
#                                (default 65535: a 12.9 GB input, minutes per
#                                run) against the same at 4096x4096; needs the
#                                free disk space it names
#   bash bench/run.sh --hashes   the full run's GIFs of palvex only, hashed and
#                                compared: no peers, no timing, a minute or less
#   ... --record                 with any mode: write the SHA-256s of the run's
#                                GIFs into bench/sha256.txt instead of comparing
#                                (for a change meant to alter the output)
#
# Run as root on a machine without the peers, it installs them with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: bash bench/run.sh [--quick | --hashes | --scale [--scale-size N] [--scale-image render|noise]] [--runs N] [--record]"
mode=full
runs=5
scale_size=65535
scale_image=render
scale_given=no
record=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick; runs=1 ;;
    --scale) mode=scale ;;
    --hashes) mode=hashes ;;
    --record) record=(--record) ;;
    --runs | --scale-size)
      [[ "${2-}" =~ ^[1-9][0-9]*$ ]] || { echo "bench: $1 needs a positive number" >&2; exit 2; }
      if [ "$1" = --runs ]; then runs="$2"; else scale_size="$2" scale_given=yes; fi
      shift ;;
    --scale-image)
      [[ "${2-}" =~ ^(render|noise)$ ]] || { echo "bench: $1 is render or noise" >&2; exit 2; }
      scale_image="$2" scale_given=yes
      shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
if [ "$mode" != scale ] && [ "$scale_given" = yes ]; then
  echo "bench: --scale-size and --scale-image go with --scale" >&2
  exit 2
fi
if [ "$scale_size" -gt 65535 ]; then
  echo "bench: --scale-size is at most 65535, the largest .RAW image" >&2
  exit 2
fi
build=build/bench

# The scale run's input and GIFs go to one folder of the build directory; what
# an earlier run left there (killed beyond trapping) goes first, and the
# folder goes when this script ends, however it ends. The input is
# 3N+2 bytes a scanline; a GIF takes at most 12 bits a pixel (each LZW code
# stands for at least one), plus a little for clear codes and block lengths.
if [ "$mode" = scale ]; then
  scale_dir="$build/scale"
  rm -rf "$scale_dir"
  mkdir -p "$scale_dir"
  trap 'rm -rf "$scale_dir"' EXIT
  n=$scale_size
  input=$((4 + n * (3 * n + 2)))
  gif=$((n * n * 3 / 2 + n * n / 128 + 65536))
  needed=$((input + gif + 256 * 1024 * 1024))  # and room for the 4096x4096 inputs and GIFs
  avail=$(df -P -B1 "$scale_dir" | awk 'NR == 2 { print $4 }')
  gb() { awk -v b="$1" 'BEGIN { printf "%.1f GB", b / 1e9 }'; }
  if [ "$avail" -lt "$needed" ]; then
    echo "bench: --scale needs $(gb "$needed") free in $scale_dir ($(gb "$input") for the" \
      "${n}x${n} input, up to $(gb "$gif") for a GIF), but only $(gb "$avail") is free there" >&2
    exit 1
  fi
  echo "== $(gb "$avail") free in $scale_dir, $(gb "$needed") needed"
fi

# The photograph: a macro shot of a flower from the MATE desktop's wallpapers.
photo=/usr/share/backgrounds/mate/nature/Garden.jpg

# 1. Peers and helpers, from Debian's packages (the scale run uses palvex alone).
need=()
if [ "$mode" = full ] || [ "$mode" = quick ]; then
  command -v convert-im6.q16 >/dev/null || command -v magick >/dev/null || need+=(imagemagick)
  command -v gm >/dev/null || need+=(graphicsmagick)
  command -v ffmpeg >/dev/null || need+=(ffmpeg)
  command -v pnmcolormap >/dev/null || need+=(netpbm)
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
  /usr/bin/python3 -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
  [ -f "$photo" ] || need+=(mate-backgrounds)
elif [ "$mode" = hashes ]; then
  command -v convert-im6.q16 >/dev/null || command -v magick >/dev/null || need+=(imagemagick)
  [ -f "$photo" ] || need+=(mate-backgrounds)
fi
[ -x /usr/bin/time ] || need+=(time)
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
echo "== building palvex (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEX_BENCH=ON -DPALVEX_TESTS=OFF \
  -DPALVEX_WERROR=OFF >/dev/null
cmake --build "$build" --target palvex rawgen >/dev/null

# 3. The golden images, made by this build, against their values in
# tests/golden: the benchmark's palvex is the one whose output was checked.
if [ "$mode" != scale ]; then
  golden=()
  for f in tests/golden/*.sha256; do golden+=("$(basename "$f" .sha256)"); done
  echo "== the golden images (${golden[*]}) against tests/golden"
  bash tests/golden/golden.sh check "$build/palvex/palvex" "$build/bench/rawgen" "$build/golden" \
    "${golden[@]}"
fi

# 4. Inputs, the table, the chart and the checks.
cmd=(/usr/bin/python3 bench/bench.py --mode "$mode" --runs "$runs" --build "$build" --photo "$photo"
  --hashes bench/sha256.txt "${record[@]}")
case "$mode" in
  full) exec "${cmd[@]}" --chart bench/results.png ;;
  quick) exec "${cmd[@]}" --chart "$build/results.png" ;;
  hashes) exec "${cmd[@]}" ;;
esac

# The scale run deletes its files itself however it ends; the trap set above
# is there for when it cannot (killed outright). The script waits on it in
# the background so that a signal reaches the trap below at once and is
# passed on.
"${cmd[@]}" --scale-size "$scale_size" --scale-image "$scale_image" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' INT TERM HUP
while :; do
  status=0
  wait "$pid" || status=$?
  kill -0 "$pid" 2>/dev/null || break
done
exit "$status"
