#!/usr/bin/env bash
# Packages the Windows build for users: sealkit-VERSION-win64.zip (the two
# programs, the manual and the Windows notes as text, a short README for
# Windows, the licence; text files with CR LF line ends) and the installer
# sealkit-VERSION-setup.exe, a 64-bit Unicode NSIS installer built with
# Debian's makensis from scripts/windows/sealkit.nsi.
#
# Usage: scripts/package-windows.sh [BUILD_DIR [OUT_DIR]]
#   BUILD_DIR holds sealkit.exe and sealkit-pgp.exe (default build-windows,
#   as scripts/build-windows.sh makes it); OUT_DIR gets the packages
#   (default BUILD_DIR/packages). Prints the two packages' paths last.
# Installs nsis (makensis) and zip with apt-get when they are missing, and
# says so. SOURCE_DATE_EPOCH (default the last commit's time) dates the
# zip's entries, so the same build gives the same zip.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${1:-build-windows}
case $build in /*) ;; *) build=$src/$build ;; esac
out=${2:-$build/packages}
case $out in /*) ;; *) out=$src/$out ;; esac

fail() { echo "package-windows: FAILED: $*" >&2; exit 1; }
for exe in sealkit.exe sealkit-pgp.exe; do
  [ -f "$build/$exe" ] || fail "no $build/$exe: build it first (scripts/build-windows.sh)"
done

packages=()
command -v makensis >/dev/null || packages+=(nsis)
command -v zip >/dev/null || packages+=(zip)
if [ ${#packages[@]} -gt 0 ]; then
  echo "== package-windows: installing ${packages[*]}"
  . "$src/scripts/lib/apt.sh"
  apt_get update -qq
  apt_get install -y -qq "${packages[@]}" >/dev/null
fi

version=$(sed -n 's/^project(sealkit VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
fi
name=sealkit-$version-win64
work=$(mktemp -d /tmp/sealkit-package-windows-XXXXXX)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
mkdir -p "$stage" "$out"

# Text as Windows editors want it: CR LF.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }
cp "$build/sealkit.exe" "$build/sealkit-pgp.exe" "$stage/"
crlf "$src/scripts/windows/README-Windows.txt" "$stage/README-Windows.txt"
crlf "$src/README.md" "$stage/MANUAL.txt"
crlf "$src/docs/windows.md" "$stage/WINDOWS.txt"
crlf "$src/LICENSE" "$stage/LICENSE.txt"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

echo "== package-windows: $name.zip"
rm -f "$out/$name.zip"
# -X: no Unix owners or extra times; sorted names, the same bytes each time.
(cd "$work" && find "$name" -type f | LC_ALL=C sort | zip -X -q -9 "$out/$name.zip" -@)

echo "== package-windows: sealkit-$version-setup.exe"
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DSIZE_KB="$size_kb" \
  -DOUTFILE="$out/sealkit-$version-setup.exe" "$src/scripts/windows/sealkit.nsi" >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log"; fail "makensis"; }
echo "$out/$name.zip"
echo "$out/sealkit-$version-setup.exe"
