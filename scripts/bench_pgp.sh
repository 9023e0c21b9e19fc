#!/bin/sh
# Benchmark, not a test: armoured encryption of a 64 MB file with
# "sealkit-pgp -ea" and with gpg directly, side by side, in a throwaway
# GnuPG home. Prints both times (best of a few runs each) and their ratio; the
# goal is a ratio of at most 1.1.
#
# Usage: scripts/bench_pgp.sh [path/to/sealkit-pgp] [runs]
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
pgp=${1:-$here/build/sealkit-pgp}
runs=${2:-5}
[ -x "$pgp" ] || { echo "bench_pgp: no sealkit-pgp at '$pgp' (build it first)" >&2; exit 1; }
gpg=$(command -v gpg) || { echo "bench_pgp: gpg not found" >&2; exit 1; }

home=$(mktemp -d /tmp/g.XXXXXX)
work=$(mktemp -d /tmp/bench-pgp.XXXXXX)
cleanup() {
  gpgconf --homedir "$home" --kill all 2>/dev/null || true
  rm -rf "$home" "$work"
}
trap cleanup EXIT INT TERM

export GNUPGHOME="$home"
"$gpg" --batch --passphrase '' --quick-gen-key 'Bench Mark <bench@example.org>' ed25519 sign 0 2>/dev/null
fpr=$("$gpg" --with-colons --list-keys bench@example.org 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }')
"$gpg" --batch --passphrase '' --quick-add-key "$fpr" cv25519 encr 0 2>/dev/null

# Half random bytes, half text, so that compression has real work on both.
head -c 33554432 /dev/urandom > "$work/part1"
yes 'The quick brown fox jumps over the lazy dog, 0123456789.' | head -c 33554432 > "$work/part2"
cat "$work/part1" "$work/part2" > "$work/input"
rm -f "$work/part1" "$work/part2"

now() { date +%s.%N; }

# Wall time of one run of the command given, in seconds.
timed() {
  rm -f "$work/out.asc"
  start=$(now)
  "$@" >/dev/null 2>&1 || { echo "bench_pgp: command failed: $*" >&2; exit 1; }
  end=$(now)
  echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}
smaller() { echo "$1 $2" | awk '{ print ($1 < $2) ? $1 : $2 }'; }

# Warm the agent and the file cache once.
"$gpg" --batch --yes --armor --encrypt -r "$fpr" -o "$work/out.asc" "$work/input" 2>/dev/null

# The two take turns, so that a busy machine slows both alike; the best
# time of each counts.
t_gpg=999999
t_pgp=999999
i=0
while [ "$i" -lt "$runs" ]; do
  t=$(timed "$gpg" --batch --yes --armor --encrypt -r "$fpr" -o "$work/out.asc" "$work/input")
  t_gpg=$(smaller "$t" "$t_gpg")
  t=$(timed "$pgp" -ea +force "$work/input" -o "$work/out.asc" bench@example.org)
  t_pgp=$(smaller "$t" "$t_pgp")
  i=$((i + 1))
done

size=$(wc -c < "$work/input")
echo "input:        $size bytes"
echo "gpg -ea:      ${t_gpg} s"
echo "sealkit-pgp:  ${t_pgp} s"
echo "$t_pgp $t_gpg" | awk '{ printf "ratio:        %.3f (goal: at most 1.1)\n", $1 / $2 }'
