#!/usr/bin/env bash
# One palette per frame against one palette for all frames (sequence.mk's
# PALETTE=shared) on the demo animation, and what palcut costs; or, with
# --scale, what sequence.mk itself costs per frame as the sequence grows.
#
#   bash bench/sequence.sh [BUILD] [FRAMES] [SIZE]   BUILD defaults to build/default,
#                                                     FRAMES to 24, SIZE to 320x240
#   bash bench/sequence.sh --scale [BUILD] [COUNT...] [-- MAKEFILE]
#
# The animation: FRAMES frames of SIZE from the demo's scene generator,
# each in 3 parts, made with sequence.mk with and without PALETTE=shared and
# without diffusion, with -d (DITHER=1) and with -s (DITHER=stable). For
# each it prints the size of the animation after gifsicle --loop --delay 4
# and after -O3 as well, the share of pixels that are the same in two
# consecutive frames and yet change color in the GIFs, and the mean PSNR of
# the frames. Then palcut's cost:
# -s on a 4096x4096 render against palvex's whole run, merging 1000
# statistics files, and the peak memory of each (/usr/bin/time). Needs make,
# gifsicle, ImageMagick's convert (to decode the GIFs) and python3.
#
# --scale: sequences of COUNT tiny frames (default 500, 5000 and 50000; 16x12,
# two parts each, copies of 24 frames of the scene generator) made with
# make -j4 -f sequence.mk, with a palette per frame and with PALETTE=shared,
# each in a folder of its own (best of three folders up to 5000 frames, one
# above). For each it prints the first run's wall time,
# its time per frame and that over the time per frame of the first COUNT,
# then a second run's (nothing to do: the makefile's own cost) and its time
# per frame, and a GNU parallel job's for one frame (make ./NAME.gif, with
# PALETTE=shared ./NAME.stats; nothing to do); last, one palvex run on one
# frame (best of 20), for scale. The makefile's time per frame should stay
# flat as the sequence grows. MAKEFILE
# (default examples/sequence/sequence.mk) measures another, an earlier one
# for comparison. Needs make and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --scale ]; then
  shift
  build=build/default
  if [ $# -gt 0 ] && [ "$1" != -- ] && [ -d "$1" ]; then build=$1; shift; fi
  counts=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do counts+=("$1"); shift; done
  [ ${#counts[@]} -gt 0 ] || counts=(500 5000 50000)
  mk=$PWD/examples/sequence/sequence.mk
  if [ "${1:-}" = -- ]; then mk=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); fi
  for tool in make python3; do
    command -v "$tool" >/dev/null || { echo "sequence: $tool is missing (apt-get install make python3)" >&2; exit 1; }
  done
  for program in palvex/palvex splice/splice palcut/palcut examples/scene; do
    [ -x "$build/$program" ] || { echo "sequence: no $build/$program" >&2; exit 1; }
  done
  bin=$(cd "$build" && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/src"
  for ((k = 0; k < 24; k++)); do "$bin/examples/scene" -f "$k" -s 16x12 -p 2 "$work/src" >/dev/null; done
  now() { date +%s.%N; }
  echo "makefile: $(basename "$mk"); make -j4; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| palette | frames | first run | per frame | ÷ per frame at ${counts[0]} | nothing to do | per frame | one frame's job |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for palette in "" shared; do
    first=""
    for n in "${counts[@]}"; do
      # Best of three up to 5000 frames, where a few seconds of another job weigh most.
      reps=1
      [ "$n" -gt 5000 ] || reps=3
      best=""
      for ((rep = 0; rep < reps; rep++)); do
        dir=$work/run-${palette:-own}-$n
        mkdir "$dir"
        # The parts of frame K of the scene, for the frames K, K + 24, ...
        python3 -c '
import os, sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
parts = [[open(os.path.join(src, "frame%04d.part%d.raw" % (k, p)), "rb").read() for p in (1, 2)]
         for k in range(24)]
for i in range(n):
    for p in (1, 2):
        with open(os.path.join(dst, "shot%05d.part%d.raw" % (i, p)), "wb") as f:
            f.write(parts[i % 24][p - 1])
' "$work/src" "$dir" "$n"
        run() {
          make -s -C "$dir" -f "$mk" -j4 PALETTE=$palette \
            PALVEX="$bin/palvex/palvex" SPLICE="$bin/splice/splice" PALCUT="$bin/palcut/palcut" "$@" >/dev/null
        }
        t0=$(now)
        run
        t1=$(now)
        run
        t2=$(now)
        run "./shot00000.$([ -n "$palette" ] && echo stats || echo gif)"
        t3=$(now)
        made=$(find "$dir" -maxdepth 1 -name '*.gif' | wc -l)
        [ "$made" = "$n" ] || { echo "sequence: $n frames made $made GIFs" >&2; exit 1; }
        rm -rf "$dir"
        best=$(python3 -c '
import sys
t0, t1, t2, t3 = map(float, sys.argv[1:5])
now = [t1 - t0, t2 - t1, t3 - t2]
best = [float(x) for x in sys.argv[5].split()] or now
print(" ".join("%.6f" % min(a, b) for a, b in zip(best, now)))
' "$t0" "$t1" "$t2" "$t3" "$best")
      done
      python3 -c '
import sys
palette, n, first = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
run, again, job = map(float, sys.argv[4].split())
frame = run / n
ratio = "%.2f" % (frame / first) if first else "1"
print("| %s | %d | %.1f s | %.2f ms | %s | %.2f s | %.1f µs | %.2f s |" % (
    palette, n, run, 1000 * frame, ratio, again, 1e6 * again / n, job))
' "${palette:-own per frame}" "$n" "${first:-0}" "$best"
      [ -n "$first" ] || first=$(python3 -c "import sys; print(float(sys.argv[1].split()[0]) / $n)" "$best")
    done
  done
  "$bin/splice/splice" -o "$work/one.raw" "$work"/src/frame0000.part?.raw >/dev/null 2>&1
  python3 -c '
import subprocess, sys, time
best = None
for _ in range(20):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print()
print("one palvex run on one 16x12 frame (whole process, best of 20): %.2f ms" % (1000 * best))
' "$bin/palvex/palvex" "-i$work/one.raw" "-o$work/one.gif"
  exit 0
fi

build=${1:-build/default}
frames=${2:-24}
size=${3:-320x240}
for tool in make gifsicle convert python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sequence: $tool is missing (apt-get install make gifsicle imagemagick python3 time)" >&2; exit 1; }
done
for program in palvex/palvex splice/splice palcut/palcut examples/scene bench/rawgen; do
  [ -x "$build/$program" ] || { echo "sequence: no $build/$program; build with -DPALVEX_BENCH=ON" >&2; exit 1; }
done
bin=$(cd "$build" && pwd)
mk=$PWD/examples/sequence/sequence.mk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/parts"
for ((k = 0; k < frames; k++)); do "$bin/examples/scene" -f "$k" -s "$size" -p 3 "$work/parts" >/dev/null; done

# Every frame as a PPM, for the PSNR and the comparison of frames.
raw_to_ppm() {
  python3 - "$@" <<'EOF'
import sys
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    w, h = data[0] | data[1] << 8, data[2] | data[3] << 8
    rec = 3 * w + 2
    out = bytearray()
    for y in range(h):
        r = data[4 + y * rec + 2:4 + y * rec + 2 + 3 * w]
        px = bytearray(3 * w)
        px[0::3], px[1::3], px[2::3] = r[0:w], r[w:2 * w], r[2 * w:3 * w]
        out += px
    open(name[:-4] + '.ppm', 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + out)
EOF
}

printf '| palette | diffusion | animation (gifsicle --loop --delay 4) | after -O3 | unchanged pixels that change color | mean PSNR |\n'
printf '|---|---|---:|---:|---:|---:|\n'
for palette in "" shared; do
  for dither in 0 1 stable; do
    dir=$work/run-${palette:-own}-$dither
    mkdir "$dir"
    cp "$work"/parts/*.raw "$dir"
    make -s -C "$dir" -f "$mk" -j8 PALETTE=$palette DITHER=$dither \
      PALVEX="$bin/palvex/palvex" SPLICE="$bin/splice/splice" PALCUT="$bin/palcut/palcut"
    gifsicle --loop --delay 4 "$dir"/frame*.gif >"$dir/anim.gif" 2>/dev/null
    gifsicle -O3 --loop --delay 4 "$dir"/frame*.gif >"$dir/anim-O3.gif" 2>/dev/null
    raw_to_ppm "$dir"/frame????.raw
    psnr=0
    for gif in "$dir"/frame????.gif; do
      convert "$gif" "${gif%.gif}.gif.ppm"
      p=$("$bin/bench/rawgen" psnr "${gif%.gif}.ppm" "${gif%.gif}.gif.ppm" | grep -oE '[0-9]+\.[0-9]+' | head -1)
      psnr=$(python3 -c "print($psnr + $p)")
    done
    flicker=$(python3 - "$dir" <<'EOF'
import glob, sys
def ppm(name):
    data = open(name, 'rb').read()
    parts = data.split(b'\n', 3)
    return parts[3]
raws = sorted(glob.glob(sys.argv[1] + '/frame????.ppm'))
same = changed = 0
for a, b in zip(raws, raws[1:]):
    ra, rb = ppm(a), ppm(b)
    ga, gb = ppm(a[:-4] + '.gif.ppm'), ppm(b[:-4] + '.gif.ppm')
    for i in range(0, len(ra), 3):
        if ra[i:i + 3] == rb[i:i + 3]:
            same += 1
            if ga[i:i + 3] != gb[i:i + 3]:
                changed += 1
print('%.1f%% (%d of %d)' % (100.0 * changed / same, changed, same))
EOF
)
    printf '| %s | %s | %s bytes | %s bytes | %s | %s dB |\n' "${palette:-own per frame}" \
      "$(case $dither in 1) echo -d ;; stable) echo -s ;; *) echo none ;; esac)" "$(stat -c %s "$dir/anim.gif")" \
      "$(stat -c %s "$dir/anim-O3.gif")" "$flicker" "$(python3 -c "print('%.2f' % ($psnr / $frames))")"
  done
done

# palcut's cost. Times are the best of five whole-process runs, memory the
# largest peak of them.
best() {
  local best_time="" peak=0 t m
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    read -r t m <"$work/time"
    if [ -z "$best_time" ] || python3 -c "import sys; sys.exit(0 if $t < $best_time else 1)"; then best_time=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best_time s | $(python3 -c "print('%.1f' % ($peak / 1024))") MiB"
}
"$bin/bench/rawgen" render 4096 4096 "$work/big.raw" >/dev/null
"$bin/bench/rawgen" noise 512 512 "$work/noise.raw" >/dev/null
"$bin/palcut/palcut" -s -o "$work/noise.stats" "$work/noise.raw"
mkdir "$work/many"
for ((k = 0; k < 1000; k++)); do cp "$work/noise.stats" "$work/many/$k.stats"; done
small=$(ls "$work"/run-own-0/frame0000.raw)
echo
echo "| run | time | peak memory |"
echo "|---|---:|---:|"
echo "| palcut -s, one 320x240 frame | $(best "$bin/palcut/palcut" -s -o "$work/s.stats" "$small") |"
echo "| palcut -s, 4096x4096 render | $(best "$bin/palcut/palcut" -s -o "$work/big.stats" "$work/big.raw") |"
echo "| palvex, 4096x4096 render (whole run: three passes) | $(best "$bin/palvex/palvex" "-i$work/big.raw" "-o$work/big.gif") |"
echo "| palcut, palette of the 4096x4096 render | $(best "$bin/palcut/palcut" -o "$work/big.gpl" "$work/big.raw") |"
echo "| palcut -s, 1000 statistics files of $(( ($(stat -c %s "$work/noise.stats") - 20) / 36 )) cells each | $(best "$bin/palcut/palcut" -s -o "$work/sum.stats" "$work"/many/*.stats) |"
echo "| palcut, palette of the same 1000 files | $(best "$bin/palcut/palcut" -o "$work/sum.gpl" "$work"/many/*.stats) |"
