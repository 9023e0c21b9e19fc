#!/usr/bin/env bash
# Benchmark, not a test: sealkit-pgp against gpg itself, side by side in a
# throwaway GnuPG home, taking turns so that a busy machine slows both
# alike. For messages of 1 KB, 1 MB and 64 MB it runs armoured encryption
# (-ea), signing and encryption (-sea), clear-signing, decryption and
# adding a key from a mail-sized or larger file (-ka); then -kv against
# "gpg --list-keys" on a keyring of 10,000 keys. It prints, per operation,
# the best wall time of each (a mean over a batch of runs for the small
# sizes), their ratio, and the peak memory (maximum resident set) of each.
#
# Goals: ratio at most 1.5 at 1 KB and at most 1.1 at 1 MB and 64 MB; peak
# memory of sealkit-pgp under 16 MiB at every size; -kv within 1.5 times
# gpg --list-keys.
#
# Usage: scripts/bench_pgp.sh [path/to/sealkit-pgp] [rounds]
# BENCH_SIZES (default "1K 1M 64M") and BENCH_OPS (default "-ea -sea
# clear-sign decrypt -ka -kv") pick a part of the runs.
# The 10,000 keys are made once (about a minute, in parallel) and kept in
# the build folder beside sealkit-pgp (bench-keys/).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
pgp=${1:-$here/build/sealkit-pgp}
rounds=${2:-3}
[ -x "$pgp" ] || { echo "bench_pgp: no sealkit-pgp at '$pgp' (build it first)" >&2; exit 1; }
pgp=$(cd "$(dirname "$pgp")" && pwd)/$(basename "$pgp")
gpg=$(command -v gpg) || { echo "bench_pgp: gpg not found" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench_pgp: /usr/bin/time is needed for peak memory (Debian package time)" >&2; exit 1; }

home=$(mktemp -d /tmp/g.XXXXXX)
keys_home=$(mktemp -d /tmp/g.XXXXXX)
work=$(mktemp -d /tmp/bench-pgp.XXXXXX)
cleanup() {
  gpgconf --homedir "$home" --kill all 2>/dev/null || true
  gpgconf --homedir "$keys_home" --kill all 2>/dev/null || true
  rm -rf "$home" "$keys_home" "$work"
}
trap cleanup EXIT INT TERM

export GNUPGHOME="$home"
"$gpg" --batch --passphrase '' --quick-gen-key 'Bench Mark <bench@example.org>' ed25519 sign 0 2>/dev/null
fpr=$("$gpg" --with-colons --list-keys bench@example.org 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }')
"$gpg" --batch --passphrase '' --quick-add-key "$fpr" cv25519 encr 0 2>/dev/null
"$gpg" --armor --export "$fpr" > "$work/key.asc"

now_ns() { date +%s%N; }

# Runs the command given n times; prints the mean wall time of one run in
# milliseconds. A failed run ends the benchmark: a failure is no result.
batch_ms() {
  local n=$1; shift
  local start end i
  start=$(now_ns)
  for ((i = 0; i < n; i++)); do
    "$@" >/dev/null 2>&1 </dev/null || { echo "bench_pgp: command failed: $*" >&2; exit 1; }
  done
  end=$(now_ns)
  echo $(( (end - start) / n / 1000 )) | awk '{ printf "%.2f", $1 / 1000 }'
}

# Peak memory of one run, in KiB.
peak_kib() {
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 </dev/null \
    || { echo "bench_pgp: command failed: $*" >&2; exit 1; }
  tail -n 1 "$work/rss"
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

printf '%-12s %6s %10s %10s %7s %9s %9s\n' operation size gpg-ms pgp-ms ratio gpg-KiB pgp-KiB

# Times the gpg command (array g) against the sealkit-pgp one (array p),
# taking turns; reps runs a batch.
compare() {
  local what=$1 size=$2 reps=$3
  wanted "$what" || return 0
  local t_g=999999 t_p=999999 t r
  "${g[@]}" >/dev/null 2>&1 </dev/null || { echo "bench_pgp: gpg failed: ${g[*]}" >&2; exit 1; }
  for ((r = 0; r < rounds; r++)); do
    t=$(batch_ms "$reps" "${g[@]}"); t_g=$(smaller "$t" "$t_g")
    t=$(batch_ms "$reps" "${p[@]}"); t_p=$(smaller "$t" "$t_p")
  done
  local m_g m_p
  m_g=$(peak_kib "${g[@]}")
  m_p=$(peak_kib "${p[@]}")
  awk -v w="$what" -v s="$size" -v a="$t_g" -v b="$t_p" -v ma="$m_g" -v mb="$m_p" \
    'BEGIN { printf "%-12s %6s %10.2f %10.2f %7.2f %9d %9d\n", w, s, a, b, b / a, ma, mb }'
}

# Message text: half random bytes (as base64 lines, so that clear-signing
# has lines to sign) and half plain text, so that compression has real
# work on both.
make_input() (
  set +o pipefail  # yes and base64 end on a closed pipe
  { head -c $(($1 * 3 / 8)) /dev/urandom | base64 -w 63
    yes 'The quick brown fox jumps over the lazy dog, 0123456789.'
  } | head -c "$1" > "$2"
)

sizes=${BENCH_SIZES:-1K 1M 64M}
ops=" ${BENCH_OPS:--ea -sea clear-sign decrypt -ka -kv} "
wanted() { [[ $ops == *" $1 "* ]]; }

for size in $sizes; do
  case $size in
    1K) bytes=1024; reps=20 ;;
    1M) bytes=1048576; reps=5 ;;
    64M) bytes=67108864; reps=1 ;;
  esac
  in=$work/msg.txt
  make_input "$bytes" "$in"
  "$gpg" --batch --yes -ea -r "$fpr" -o "$work/sealed.asc" "$in" 2>/dev/null
  # A key block inside mail text of the same size, as D and A meet one.
  { head -c $((bytes / 2)) "$in"; cat "$work/key.asc"; head -c $((bytes / 2)) "$in"; } > "$work/keymail.txt"

  g=("$gpg" --batch --yes -ea -r "$fpr" -o "$work/g.asc" "$in")
  p=("$pgp" -ea +force "$in" -o "$work/p.asc" bench@example.org)
  compare -ea "$size" "$reps"
  g=("$gpg" --batch --yes -sea -r "$fpr" -o "$work/g.asc" "$in")
  p=("$pgp" -sea +force "$in" -o "$work/p.asc" bench@example.org)
  compare -sea "$size" "$reps"
  g=("$gpg" --batch --yes --textmode --clearsign -o "$work/g.asc" "$in")
  p=("$pgp" -sta +clearsig=on +force "$in" -o "$work/p.asc")
  compare clear-sign "$size" "$reps"
  g=("$gpg" --batch --yes -o "$work/g.txt" -d "$work/sealed.asc")
  p=("$pgp" +force "$work/sealed.asc" "$work/p.txt")
  compare decrypt "$size" "$reps"
  g=("$gpg" --batch --import "$work/keymail.txt")
  p=("$pgp" -ka "$work/keymail.txt")
  compare -ka "$size" "$reps"
done

wanted -kv || exit 0

# The keyring of 10,000 keys, made once per build folder: gpg makes keys
# in batches, several batches at a time, and only the public keys are
# kept.
ring_cache=$(dirname "$pgp")/bench-keys
if [ ! -s "$ring_cache/keys.gpg" ]; then
  echo "(making 10,000 keys once, kept in $ring_cache)" >&2
  mkdir -p "$ring_cache"
  parts=10
  for ((part = 0; part < parts; part++)); do
    (
      h=$(mktemp -d /tmp/g.XXXXXX)
      { echo "%no-protection"
        for ((i = 0; i < 10000 / parts; i++)); do
          n=$((part * 10000 / parts + i))
          printf 'Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign\nName-Real: Key %d\nName-Email: key%d@example.org\nExpire-Date: 0\n%%commit\n' "$n" "$n"
        done
      } | "$gpg" --homedir "$h" --batch --gen-key 2>/dev/null
      "$gpg" --homedir "$h" --export > "$ring_cache/part$part.gpg"
      gpgconf --homedir "$h" --kill all 2>/dev/null || true
      rm -rf "$h"
    ) &
  done
  wait
  cat "$ring_cache"/part*.gpg > "$ring_cache/keys.gpg.new"
  rm -f "$ring_cache"/part*.gpg
  mv "$ring_cache/keys.gpg.new" "$ring_cache/keys.gpg"
fi
GNUPGHOME=$keys_home "$gpg" --batch --import "$ring_cache/keys.gpg" 2>/dev/null
count=$(GNUPGHOME=$keys_home "$gpg" --with-colons --list-keys 2>/dev/null | grep -c '^pub' || true)
export GNUPGHOME="$keys_home"
g=("$gpg" --list-keys)
p=("$pgp" -kv)
compare -kv "$count" 1
