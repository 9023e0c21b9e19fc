#!/usr/bin/env bash
# gpg.exe (from scripts/build-gpg-win.sh) under wine against Linux's gpg on
# the same throwaway homes: gpg.exe reads a home that Linux's gpg made
# (through its Z:\ path), signs and encrypts to it and decrypts from it,
# makes a key of its own, and Linux's gpg reads everything it wrote.
#
# gpg.exe's output goes to files, never to a pipe: the gpg-agent.exe it
# starts keeps wine's standard streams open, so a pipe around wine would
# not end until the agent does. The agents are stopped at the end.
#
# Usage: tests/win/gpg_exe_check.sh BIN_FOLDER (the folder of gpg.exe);
# WINEPREFIX as the caller has it.
set -euo pipefail
bin=$1
work=$(mktemp -d /tmp/sealkit-gpg-exe-XXXXXX)
alice=$work/alice win=$work/win
mkdir -m 700 "$alice" "$win"

winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
wine_tool() {
  local tool=$1 home=$2; shift 2
  wine "$bin/$tool" --homedir "$(winpath "$home")" "$@" </dev/null >>"$work/wine.log" 2>&1
}
wgpg() {
  local home=$1; shift
  wine_tool gpg.exe "$home" --batch --yes --pinentry-mode loopback --passphrase '' "$@"
}
# gpg.exe leaves its lock files behind, empty; Linux's gpg takes an empty
# lock file for a broken one and refuses the keyring.
lgpg() {
  local home=$1; shift
  find "$home" -maxdepth 1 -name '*.lock' -size 0 -delete
  gpg --homedir "$home" --batch --yes --pinentry-mode loopback --passphrase '' "$@" \
    >>"$work/linux.log" 2>&1
}
finish() {
  wine_tool gpgconf.exe "$alice" --kill all || true
  wine_tool gpgconf.exe "$win" --kill all || true
  gpgconf --homedir "$alice" --kill all 2>/dev/null || true
  gpgconf --homedir "$win" --kill all 2>/dev/null || true
  if [ "${SEALKIT_KEEP_TEST_DIRS:-}" = "" ]; then rm -rf "$work"; fi
}
trap finish EXIT

passed=0 failed=0
check() {
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "gpg.exe check failed: $name"
  fi
}

printf 'Hello from both sides\r\n' >"$work/plain.txt"
lgpg "$alice" --quick-gen-key 'Alice Test <alice@example.org>' future-default default never

# gpg.exe signs and encrypts to Alice in her Linux-made home; Linux decrypts
# and finds the signature good.
sign_and_encrypt() {
  wgpg "$alice" --trust-model always -a -s -e -r alice -o "$(winpath "$work/sea.asc")" \
    "$(winpath "$work/plain.txt")" &&
    lgpg "$alice" --status-file "$work/sea.status" -o "$work/sea.txt" -d "$work/sea.asc" &&
    grep -q '^\[GNUPG:\] GOODSIG .* Alice Test' "$work/sea.status" &&
    cmp -s "$work/plain.txt" "$work/sea.txt"
}
check "gpg.exe -sea, read by Linux gpg" sign_and_encrypt

# Linux encrypts to Alice; gpg.exe decrypts with her secret key.
decrypt_linux_message() {
  lgpg "$alice" --trust-model always -a -e -r alice -o "$work/lin.asc" "$work/plain.txt" &&
    wgpg "$alice" -o "$(winpath "$work/lin.txt")" -d "$(winpath "$work/lin.asc")" &&
    cmp -s "$work/plain.txt" "$work/lin.txt"
}
check "Linux gpg -ea, decrypted by gpg.exe" decrypt_linux_message

# gpg.exe makes a key in a home of its own and clear-signs with it; Linux
# imports the key and verifies the signature.
own_key() {
  wgpg "$win" --quick-gen-key 'Win Test <win@example.org>' future-default default never &&
    wgpg "$win" -a -o "$(winpath "$work/win-key.asc")" --export win &&
    wgpg "$win" -o "$(winpath "$work/clear.asc")" --clear-sign "$(winpath "$work/plain.txt")" &&
    lgpg "$alice" --import "$work/win-key.asc" &&
    lgpg "$alice" --status-file "$work/clear.status" --verify "$work/clear.asc" &&
    grep -q '^\[GNUPG:\] GOODSIG .* Win Test' "$work/clear.status"
}
check "a key made by gpg.exe, its clear-signed text verified by Linux gpg" own_key

echo "gpg.exe under wine: $passed passed, $failed failed"
if [ "$failed" != 0 ]; then
  echo "--- gpg.exe"; cat "$work/wine.log"
  echo "--- Linux gpg"; cat "$work/linux.log"
  exit 1
fi
