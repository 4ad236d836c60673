#!/usr/bin/env bash
# Style and static analysis over the whole tree.
#
#   bash tests/lint.sh            check: fails on any file clang-format-14 would change and on any
#                                 clang-tidy-14 finding (.clang-tidy) in the default preset's build
#   bash tests/lint.sh --format   rewrite every C++ file in the project's style instead
#
# clang-tidy reads build/default/compile_commands.json; the script configures that build when it
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --format ]; then
  clang-format-14 -i "${sources[@]}"
  exit 0
fi

echo "== clang-format-14 over ${#sources[@]} files"
clang-format-14 --dry-run --Werror "${sources[@]}"

[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
# Generated sources (none today) and the test framework's own headers stay out.
echo "== clang-tidy-14 over build/default/compile_commands.json"
run-clang-tidy-14 -p build/default -quiet -j "$(nproc)" \
  "$PWD/(lib|palvex|palcut|splice|tests|fuzz|bench|examples)/" >build/default/clang-tidy.log 2>&1 || {
  grep -E -A4 'warning:|error:' build/default/clang-tidy.log | head -n 80
  echo "clang-tidy found faults; the whole log is build/default/clang-tidy.log" >&2
  exit 1
}
echo "no findings"
