#!/usr/bin/env bash
# Builds the fuzz targets with clang under ASan+UBSan and fuzzes each one,
# starting from the seed corpus in fuzz/corpus. Exits nonzero on any finding.
#
#   bash fuzz/smoke.sh                  # CI's smoke run: 120 s per target, both at once
#   bash fuzz/smoke.sh 3600 4           # an hour per target with 4 workers each
#   bash fuzz/smoke.sh 600 2 splice     # one target only
#
# The grown corpus stays in build/fuzz/corpus/<target> (a later run goes on
# from it), findings in build/fuzz/findings/<target>, logs in build/fuzz/logs.
# A finding that is fixed belongs in fuzz/corpus/<target> so the replay tests
# keep it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
workers=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(convert splice)

build=build/fuzz
# Under CI (CI set) warnings are errors and giflib is required, as in the
# presets' builds.
strict=OFF
[ -n "${CI:-}" ] && strict=ON
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPALVEX_CI=$strict -DPALVEX_WERROR=$strict -DPALVEX_REQUIRE_GIFLIB=$strict \
  -DPALVEX_FUZZ=ON -DPALVEX_SANITIZE=ON -DPALVEX_TESTS=OFF -DPALVEX_BENCH=OFF >/dev/null
cmake --build "$build" --target convert_fuzz splice_fuzz palvex

# Inputs big enough for the LZW table to fill and restart; partial files of
# a few small images.
declare -A max_len=([convert]=16384 [splice]=4096)

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

started=$SECONDS
pids=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings" "$build/logs"
  rm -f "$findings"/*
  mode=()
  [ "$workers" -gt 1 ] && mode=(-fork="$workers" -ignore_crashes=1)
  echo "fuzzing $target for ${seconds}s with $workers worker(s); log in $build/logs/$target.log"
  "$build/fuzz/${target}_fuzz" "${mode[@]}" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout=30 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

# What a run did, from libFuzzer's last progress line: "#N: cov: ..." from the
# workers' supervisor in fork mode, "#N DONE cov: ..." from a single worker.
summary() {
  local line
  line=$(grep -E '^#[0-9]+:?[[:space:]]+([A-Z]+[[:space:]]+)?cov: ' "$1" | tail -n 1 || true)
  [ -n "$line" ] || { echo "no statistics (see $1)"; return; }
  local execs cov ft corp
  execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$line")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$line")
  corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$line")
  echo "$execs executions, coverage $cov edges ($ft features), corpus $corp, $((SECONDS - started)) s"
}

failed=0
for k in "${!pids[@]}"; do
  target=${targets[$k]}
  status=0
  wait "${pids[$k]}" || status=$?
  log=$build/logs/$target.log
  echo "$target: $(summary "$log")"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$build/findings/$target")" ]; then
    echo "FINDING in $target (exit status $status):"
    ls -l "$build/findings/$target"
    grep -E -A 30 'FINDING|ERROR: |runtime error' "$log" | head -n 80 || tail -n 40 "$log"
    failed=1
  fi
done
exit "$failed"
