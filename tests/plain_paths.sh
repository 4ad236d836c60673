#!/usr/bin/env bash
# The plain C++ paths: the SSE2 kernels of the table building, the candidate
# lists, the scanline front end and the diffusing pixel pass each have a
# plain twin for builds without SSE2. The default build compiles the plain
# twins too and compares them with the SSE2 ones (SimdTwins), but its runs
# never go through them. This builds a separate Release tree with __SSE2__
# undefined, makes sure the plain twins are what it compiles, and runs the
# tests that go through them: the unit tests of those passes, the twins'
# test against its references, the golden files and the model comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/plain

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEX_CI="${CI:-OFF}" \
  -DPALVEX_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS=-U__SSE2__ >/dev/null

# The compiler, run with the very command that builds the pixel pass, must
# see no __SSE2__: otherwise the flag was lost and the SSE2 paths ran again.
command=$(python3 - "$dir/compile_commands.json" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("lib/mapping/pixel_pass.cpp"):
        words = shlex.split(entry["command"])
        drop = {"-o", "-c", "-MF", "-MT"}
        kept, skip = [], False
        for w in words:
            if skip:
                skip = False
            elif w in drop:
                skip = True
            elif not w.endswith("pixel_pass.cpp"):
                kept.append(w)
        print(shlex.join(kept))
        break
PY
)
[ -n "$command" ] || { echo "plain_paths: no compile command for lib/mapping/pixel_pass.cpp" >&2; exit 1; }
if eval "$command -dM -E -x c++ /dev/null" | grep -q '__SSE2__'; then
  echo "plain_paths: __SSE2__ is still defined in $dir" >&2
  exit 1
fi

cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" \
  -R 'golden|model|ColorLookup|PixelSource|ScanlineCells|SimdTwins|Histogram|Representatives|CliRawFile'
