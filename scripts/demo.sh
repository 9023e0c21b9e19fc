#!/usr/bin/env bash
# Sets everything up and starts SEALKIT on a demo reply in a sandbox folder
# (demo/ in the checkout): its own copy of the program and configuration, a
# throwaway GnuPG home with the keys "Alice Demo" (you) and "Bob Demo", and
# a reply quoting a message from Bob encrypted to Alice.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
if [ -z "${EDITOR:-}" ] && ! command -v nano >/dev/null && ! command -v vi >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq nano
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target sealkit sealkit-pgp

sandbox=$top/demo
rm -rf "$sandbox"
mkdir -p "$sandbox"
cp build/sealkit "$sandbox/sealkit"

gnupg_home=$(bash scripts/demo_gnupg.sh "$sandbox" "$top/build/sealkit-pgp" | tail -n 1)

editor=${EDITOR:-}
if [ -z "$editor" ]; then
  if command -v nano >/dev/null; then editor=nano; else editor=vi; fi
fi
keyring=$(ls "$sandbox"/pubring.* 2>/dev/null | head -n 1)
printf '%s\n' "$editor" "NOS" "$top/build/sealkit-pgp" "$keyring" > "$sandbox/sealkit.cfg"

cat <<MSG
SEALKIT demo in $sandbox
  GNUPGHOME=$gnupg_home   (Alice Demo, no pass phrase)
  Answer Y, then: D decrypts Bob's quoted message and opens the editor,
  E with "bob" encrypts your answer for Bob, Q adds the tagline and ends.
MSG
read -r -p "Press Enter to start." _ || true
cd "$sandbox"
export GNUPGHOME="$gnupg_home"
exec ./sealkit "$sandbox/reply.txt"
