#!/usr/bin/env bash
# The Debian package: builds it with the README's command, checks its name,
# control fields and file list, runs the packaged programs (unpacked with
# dpkg-deb -x) on the demo and on a short frame sequence with the packaged
# makefile, and runs lintian, which may find no error and no warning.
# Their GIFs must equal those of the default build.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package: $*" >&2
  exit 1
}
for tool in dpkg-deb dpkg-shlibdeps lintian man make; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install dpkg-dev lintian man-db make)"
done

rm -rf build/package
cmake --workflow --preset package >/dev/null

version=$(sed -n 's/^project(palvex VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=build/package/palvex_${version}_${arch}.deb
[ -n "$version" ] && [ -f "$deb" ] || fail "no $deb: $(ls build/package/*.deb 2>/dev/null)"
echo "package: $deb"

# Control fields; the dependencies are the ones dpkg-shlibdeps found.
[ "$(dpkg-deb -f "$deb" Package)" = palvex ] || fail "wrong Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong Version field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "wrong Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *"libc6 (>="*"libstdc++6 (>="*) echo "package: Depends: $depends" ;;
  *) fail "Depends does not come from the binaries: '$depends'" ;;
esac

# Every file and directory, with its mode and owner.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/palcut
-rwxr-xr-x root/root ./usr/bin/palvex
-rwxr-xr-x root/root ./usr/bin/splice
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/palvex/
-rw-r--r-- root/root ./usr/share/doc/palvex/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/palvex/copyright
drwxr-xr-x root/root ./usr/share/doc/palvex/examples/
-rw-r--r-- root/root ./usr/share/doc/palvex/examples/sequence.mk
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/palcut.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/palvex.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/splice.1.gz"
if [ "$(sort <<<"$listing")" != "$(sort <<<"$expected")" ]; then
  diff <(sort <<<"$expected") <(sort <<<"$listing") >&2 || true
  fail "the file list differs from the expected one (- expected, + found)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

# The manual pages: gzip without a name or time stamp inside (header flags and
# time all zero), and man renders them without a warning.
for page in palvex splice palcut; do
  gz=$root/usr/share/man/man1/$page.1.gz
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] || fail "$page.1.gz holds a name or time"
  cmp -s <(zcat "$gz") "man/$page.1" || fail "$page.1.gz is not man/$page.1"
  warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  MANWIDTH=80 man -l "$gz" 2>/dev/null | grep -q "^NAME" || fail "man $page shows no NAME section"
done
cmp -s "$root/usr/share/doc/palvex/examples/sequence.mk" examples/sequence/sequence.mk ||
  fail "the packaged sequence.mk is not examples/sequence/sequence.mk"

# The packaged programs on the demo, against the default build's programs.
build=build/default
if [ ! -x "$build/palvex/palvex" ] || [ ! -x "$build/splice/splice" ] || [ ! -x "$build/palcut/palcut" ] ||
  [ ! -x "$build/examples/scene" ]; then
  cmake --preset default >/dev/null
  cmake --build "$build" --target palvex splice palcut scene >/dev/null
fi
mkdir "$work/demo" "$work/want"
"$build/examples/scene" "$work/demo" >/dev/null
parts=("$work"/demo/scene-part{3,1,4,2}.raw)
"$root/usr/bin/splice" -o "$work/demo/scene.raw" "${parts[@]}"
"$build/splice/splice" -o "$work/want/scene.raw" "${parts[@]}"
cmp "$work/demo/scene.raw" "$work/want/scene.raw" || fail "the packaged splice joins the demo otherwise"
for flags in "-256" "-16 -d"; do
  # shellcheck disable=SC2086  # two words on purpose
  "$root/usr/bin/palvex" $flags "-i$work/demo/scene.raw" "-o$work/demo/scene.gif" >/dev/null 2>&1 ||
    fail "the packaged palvex $flags failed on the demo"
  # shellcheck disable=SC2086
  "$build/palvex/palvex" $flags "-i$work/demo/scene.raw" "-o$work/want/scene.gif" >/dev/null 2>&1
  cmp "$work/demo/scene.gif" "$work/want/scene.gif" || fail "the packaged palvex $flags converts the demo otherwise"
  echo "package: demo, palvex $flags: $(sha256sum <"$work/demo/scene.gif" | cut -c1-16)… as the default build's"
done
"$root/usr/bin/palcut" -16 -o "$work/demo/scene.gpl" "$work/demo/scene.raw" ||
  fail "the packaged palcut failed on the demo"
"$build/palcut/palcut" -16 -o "$work/want/scene.gpl" "$work/demo/scene.raw"
cmp "$work/demo/scene.gpl" "$work/want/scene.gpl" || fail "the packaged palcut gives the demo another palette"
echo "package: demo, palcut -16: as the default build's"

# The packaged makefile with the packaged programs, on three frames.
mkdir "$work/frames"
for k in 0 1 2; do "$build/examples/scene" -f "$k" -s 64x48 -p 3 "$work/frames" >/dev/null; done
make -s -C "$work/frames" -f "$root/usr/share/doc/palvex/examples/sequence.mk" -j3 \
  PALVEX="$root/usr/bin/palvex" SPLICE="$root/usr/bin/splice" >/dev/null
for k in 0 1 2; do
  frame=$work/frames/frame000$k
  "$build/palvex/palvex" "-i$frame.raw" "-o$work/want/frame.gif" >/dev/null 2>&1
  cmp "$frame.gif" "$work/want/frame.gif" || fail "the packaged makefile made frame $k otherwise"
done
# And with one palette for the three, computed by the packaged palcut.
make -s -C "$work/frames" -f "$root/usr/share/doc/palvex/examples/sequence.mk" -j3 PALETTE=shared \
  PALVEX="$root/usr/bin/palvex" SPLICE="$root/usr/bin/splice" PALCUT="$root/usr/bin/palcut" >/dev/null
"$build/palcut/palcut" -o "$work/want/sequence.gpl" "$work"/frames/frame000[012].raw
cmp "$work/frames/sequence.gpl" "$work/want/sequence.gpl" || fail "the packaged makefile made another shared palette"
for k in 0 1 2; do
  frame=$work/frames/frame000$k
  "$build/palvex/palvex" "-p$work/want/sequence.gpl" "-i$frame.raw" "-o$work/want/frame.gif" >/dev/null 2>&1
  cmp "$frame.gif" "$work/want/frame.gif" || fail "the packaged makefile made frame $k otherwise with PALETTE=shared"
done

# lintian: no error and no warning (informational tags are shown, and allowed).
status=0
tags=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
tags=$(grep -v "running with root privileges" <<<"$tags" || true)
echo "package: lintian: ${tags:-no tags}"
[ "$status" = 0 ] || fail "lintian found errors or warnings"
echo "package: all checks passed"
