#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Runs apt only when something is missing.
set -euo pipefail

packages=(cmake make ninja-build g++ pkg-config libgtest-dev libgmock-dev libvterm-dev
          libgpgme-dev gnupg gpg-agent gnupg1
          # Other OpenPGP programs whose messages the tests read.
          sq rnp
          # Fuzzing with libFuzzer under the sanitizers.
          clang libfuzzer-14-dev libclang-rt-14-dev
          # The Debian package and its checks.
          debhelper dpkg-dev fakeroot lintian man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
