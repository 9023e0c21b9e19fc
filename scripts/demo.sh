#!/usr/bin/env bash
# Sets everything up and starts SEALKIT on a demo reply in a sandbox folder
# (/tmp/sealkit-demo-UID): its own copy of the program, PGP command and
# configuration, a throwaway GnuPG home with the keys "Alice Demo" (you) and
# "Bob Demo", and a reply quoting a message from Bob encrypted to Alice.
# The sandbox path is short and lower case, because configured paths hold
# at most 59 characters and the key list lower-cases the keyring path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ -z "${EDITOR:-}" ] && ! command -v nano >/dev/null && ! command -v vi >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq nano
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target sealkit sealkit-pgp

sandbox=/tmp/sealkit-demo-$(id -u)
if [ -d "$sandbox" ]; then
  for h in "$sandbox"/gnupg "$sandbox"/gnupg-bob; do
    [ -e "$h" ] && gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true
  done
  rm -rf "$sandbox"
fi
mkdir -m 700 "$sandbox"
cp build/sealkit build/sealkit-pgp "$sandbox/"

gnupg_home=$(sh scripts/demo_gnupg.sh "$sandbox" "$sandbox/sealkit-pgp" | tail -n 1)

editor=${EDITOR:-}
if [ -z "$editor" ]; then
  if command -v nano >/dev/null; then editor=nano; else editor=vi; fi
fi
keyring=$(ls "$sandbox"/pubring.* 2>/dev/null | head -n 1)
printf '%s\n' "$editor" "NOS" "$sandbox/sealkit-pgp" "$keyring" > "$sandbox/sealkit.cfg"

cat <<MSG
SEALKIT demo in $sandbox
  GNUPGHOME=$gnupg_home   (Alice Demo, no pass phrase)
  Answer Y, then: D decrypts Bob's quoted message and opens the editor,
  E with "bob" encrypts your answer for Bob, Q adds the tagline and ends.
MSG
read -r -p "Press Enter to start." _ || true
cd "$sandbox"
export GNUPGHOME="$gnupg_home"
status=0
./sealkit "$sandbox/reply.txt" || status=$?
# The throwaway homes' agents go with the demo.
for h in "$sandbox"/gnupg "$sandbox"/gnupg-bob; do
  gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true
done
echo "The reply is in $sandbox/reply.txt"
exit "$status"
