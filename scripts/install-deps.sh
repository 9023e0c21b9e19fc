#!/usr/bin/env bash
# Installs the Debian packages that building and testing need: with no
# option every stage's but the Windows stage's (scripts/build-windows.sh and
# scripts/build-gpg-win.sh install MinGW-w64, wine and what GnuPG's build
# takes themselves); with --stage only what that stage of scripts/test.sh
# uses; with --demo only what building and running the demo needs. Further
# arguments are more packages to install. Says which packages it needs and
# which of them it installs. Runs apt only when something is missing, and
# then updates the package lists first, since a fresh machine has none.
# Another program's apt or dpkg run is waited for (scripts/lib/apt.sh).
#
# Usage: scripts/install-deps.sh [--demo | --stage STAGE] [PACKAGE...]
#   STAGE: release, sanitizer, demo, fuzzing, package
set -euo pipefail

# The two programs and the GnuPG they drive: the demo's.
demo=(cmake make ninja-build g++ pkg-config gnupg gpg-agent gnupg1)
# The tests' libraries; the character set tests compile their locales
# (localedef, from locales); other OpenPGP programs whose messages the
# tests read. The sanitizer build takes the same.
release=("${demo[@]}" libgtest-dev libgmock-dev libvterm-dev locales sq rnp)
sanitizer=("${release[@]}")
# libFuzzer under the sanitizers; the build configures the tests too.
fuzzing=("${demo[@]}" libgtest-dev libgmock-dev libvterm-dev clang libfuzzer-14-dev libclang-rt-14-dev)
# The Debian package and its checks; git: the changelog's date is the last
# commit's.
package=("${demo[@]}" debhelper dpkg-dev fakeroot lintian man-db git)

what="every stage but the Windows one"
case ${1:-} in
  --demo) shift; packages=("${demo[@]}"); what="the demo" ;;
  --stage)
    [ $# -ge 2 ] || { echo "usage: $0 [--demo | --stage STAGE] [PACKAGE...]" >&2; exit 2; }
    case $2 in
      release) packages=("${release[@]}") ;;
      sanitizer) packages=("${sanitizer[@]}") ;;
      demo) packages=("${demo[@]}") ;;
      fuzzing) packages=("${fuzzing[@]}") ;;
      package) packages=("${package[@]}") ;;
      *) echo "install-deps: no stage '$2' (release, sanitizer, demo, fuzzing, package)" >&2; exit 2 ;;
    esac
    what="the $2 stage"
    shift 2 ;;
  *) packages=("${release[@]}" "${fuzzing[@]}" "${package[@]}") ;;
esac
packages+=("$@")

# Each once, in the order first named.
declare -A seen=()
unique=()
for p in "${packages[@]}"; do
  [ -n "${seen[$p]:-}" ] || unique+=("$p")
  seen[$p]=1
done
missing=()
for p in "${unique[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
echo "Packages $what uses: ${unique[*]}"
if [ ${#missing[@]} -eq 0 ]; then
  echo "All of them are installed."
else
  # shellcheck source=lib/apt.sh
  . "$(dirname "$0")/lib/apt.sh"
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
