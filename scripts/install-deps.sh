#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; with --demo
# only those that building and running the demo need. Further arguments are
# more packages to install. Runs apt only when something is missing, and
# then updates the package lists first, since a fresh machine has none.
# Another program's apt or dpkg run is waited for (scripts/lib/apt.sh).
#
# Usage: scripts/install-deps.sh [--demo] [PACKAGE...]
set -euo pipefail

# The two programs and the GnuPG they drive.
demo_packages=(cmake make ninja-build g++ pkg-config gnupg gpg-agent gnupg1)
test_packages=(libgtest-dev libgmock-dev libvterm-dev locales
               # Other OpenPGP programs whose messages the tests read.
               sq rnp
               # Fuzzing with libFuzzer under the sanitizers.
               clang libfuzzer-14-dev libclang-rt-14-dev
               # The Debian package and its checks.
               debhelper dpkg-dev fakeroot lintian man-db)

packages=("${demo_packages[@]}")
if [ "${1:-}" = "--demo" ]; then
  shift
else
  packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # shellcheck source=lib/apt.sh
  . "$(dirname "$0")/lib/apt.sh"
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
