#!/usr/bin/env bash
# Benchmark, not a test: sealkit-pgp against gpg itself, as users meet
# them. Both work in the same throwaway GnuPG home on the same input and
# take turns, run by run (scripts/bench_lib.sh), RUNS times each (default
# 20); each figure is the median with the minimum and maximum.
#
# Homes, of two kinds, each with a single key pair ("one") or with 10,000
# other public keys beside it ("many"):
#   one, many            the benchmark's own: a gpg.conf names the key to
#                        sign with; the key pair comes after the 10,000
#                        (the worst place for a look-up in keyring order),
#                        whose keys are ed25519 with a cv25519 subkey
#   user-one, user-many  as a user makes them: no gpg.conf, keys by
#                        "gpg --batch --gen-key" (ed25519 with a cv25519
#                        subkey), the user's first, then 10,000 ed25519
#                        keys alone; never listed by sealkit-pgp -kv
# All are made once into the build folder (bench-homes/, a few minutes on
# two cores) and copied for each benchmark. The recipient is an e-mail
# address.
#
# Columns: "kept" is a run with sealkit-pgp's kept key listing in place:
# made by "sealkit-pgp -kv" (as the key list L makes it) in the
# benchmark's homes, left by an earlier run of the same command in a
# user's. The second columns are "after a change" in the benchmark's
# homes, a run right after a keyring change (one key added or removed,
# untimed, before each run of either), and "nothing kept" in a user's,
# a run with no kept listing (removed, untimed, before each run). Before
# every run a listing still being made in the background for the home
# is waited for, untimed, so that no run shares the machine with it.
# "pgp KiB" is sealkit-pgp's own peak resident set, its gpg child not
# counted (bench_lib_peak.c); "gpg KiB" is gpg's.
#
# Goals (a ratio is sealkit-pgp's median over gpg's; the floor is
# "gpg ...; sync FILE", since sealkit-pgp's output survives a crash):
#   1 KB -ea, -sea, clear-sign, decrypt, one key:  1.15 kept, 1.4 after a
#                                                  change or nothing kept,
#                                                  against the floor
#   the same on 10,000 keys:                       1.3 kept, 1.5 after a change
#                                                  or nothing kept, against gpg
#   -kv on 10,000 keys after a change:             1.2 against gpg --with-colons --list-keys
#   1 MB and 64 MB, every operation:               1.1 against the floor
#   sealkit-pgp's own peak:                        under 8 MiB everywhere
# Rows without a goal ("-") are shown for comparison.
#
# Usage: scripts/bench_pgp.sh [path/to/sealkit-pgp] [runs]
# BENCH_SIZES (default "1K 1M 64M"), BENCH_OPS (default "-ea -sea
# clear-sign decrypt -ka -kv") and BENCH_HOMES (default "one many user-one
# user-many"; the 10,000-key homes are used at 1K only) pick a part of the
# runs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench_lib.sh
source "$here/scripts/bench_lib.sh"
pgp=${1:-$here/build/sealkit-pgp}
runs=${2:-20}
[ -x "$pgp" ] || { echo "bench_pgp: no sealkit-pgp at '$pgp' (build it first)" >&2; exit 1; }
pgp=$(cd "$(dirname "$pgp")" && pwd)/$(basename "$pgp")
gpg=$(command -v gpg) || { echo "bench_pgp: gpg not found" >&2; exit 1; }
build=$(dirname "$pgp")
bench_peak=$(bench_peak_tool "$build")
uid=bench@example.org

work=$(mktemp -d /tmp/bench-pgp.XXXXXX)
# The homes made, one a line: they are made in command substitutions,
# whose variables do not come back.
homes=$work/homes
: >"$homes"
cleanup() {
  local h
  while IFS= read -r h; do
    gpgconf --homedir "$h" --kill all 2>/dev/null || true
    rm -rf "$h"
  done <"$homes"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A new GnuPG home; a short path, as gpg-agent's socket wants.
new_home() {
  local h
  h=$(mktemp -d /tmp/g.XXXXXX)
  echo "$h" >>"$homes"
  echo "$h"
}

# Only what a home holds at rest: the agent is gone, no lock or socket.
store_home() {
  gpgconf --homedir "$1" --kill all 2>/dev/null || true
  rm -rf "$2"
  mkdir -p "$2"
  cp -a "$1"/pubring.kbx "$1"/trustdb.gpg "$1"/private-keys-v1.d "$2"/
}

# make_many_keys FORMAT OUT: 10,000 keys made in parallel batches by gpg
# itself, without protection, each from the key parameters FORMAT (a
# printf format given the key's number twice), exported into OUT.
make_many_keys() {
  local format=$1 out=$2 parts part
  parts=$(nproc)
  ((parts > 8)) && parts=8
  for ((part = 0; part < parts; part++)); do
    (
      h=$(mktemp -d /tmp/g.XXXXXX)
      { echo "%no-protection"
        for ((n = part; n < 10000; n += parts)); do
          # shellcheck disable=SC2059  # the format is the parameters
          printf "$format" "$n" "$n"
        done
      } | "$gpg" --homedir "$h" --batch --gen-key 2>/dev/null
      "$gpg" --homedir "$h" --export > "$out.$part"
      gpgconf --homedir "$h" --kill all 2>/dev/null || true
      rm -rf "$h"
    ) &
  done
  wait
  cat "$out".* > "$out"
  rm -f "$out".*
}

# The homes, made once per build folder. The 10,000 keys are made in
# parallel batches by gpg itself (no protection, ed25519 with a cv25519
# subkey and one user ID each, as most keys are now), exported and
# imported in one run.
homes_cache=$build/bench-homes
make_homes() {
  echo "(making the benchmark's homes once, kept in $homes_cache)" >&2
  rm -rf "$homes_cache"
  mkdir -p "$homes_cache"
  local one many other
  one=$(new_home)
  "$gpg" --homedir "$one" --batch --passphrase '' --quick-gen-key "Bench Mark <$uid>" ed25519 sign 0 2>/dev/null
  local fpr
  fpr=$("$gpg" --homedir "$one" --with-colons --list-keys "$uid" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }')
  "$gpg" --homedir "$one" --batch --passphrase '' --quick-add-key "$fpr" cv25519 encr 0 2>/dev/null
  "$gpg" --homedir "$one" --armor --export "$fpr" > "$homes_cache/bench.asc"

  # The key added and removed as the keyring change.
  other=$(new_home)
  "$gpg" --homedir "$other" --batch --passphrase '' --quick-gen-key 'Change Key <change@example.org>' ed25519 sign 0 2>/dev/null
  "$gpg" --homedir "$other" --armor --export > "$homes_cache/change.asc"
  "$gpg" --homedir "$other" --with-colons --list-keys 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }' > "$homes_cache/change.fpr"

  many=$(new_home)
  make_many_keys 'Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign\nSubkey-Type: ecdh\nSubkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: Key Number %d\nName-Email: key%d@example.org\nExpire-Date: 0\n%%commit\n' "$work/many.gpg"
  "$gpg" --homedir "$many" --batch --import "$work/many.gpg" 2>/dev/null
  "$gpg" --homedir "$one" --batch --export-secret-keys "$fpr" \
    | "$gpg" --homedir "$many" --batch --import 2>/dev/null
  echo "$fpr:6:" | "$gpg" --homedir "$many" --import-ownertrust 2>/dev/null
  "$gpg" --homedir "$many" --check-trustdb 2>/dev/null
  store_home "$one" "$homes_cache/one"
  store_home "$many" "$homes_cache/many"
  echo done > "$homes_cache/complete"
}
[ -f "$homes_cache/complete" ] || make_homes

# The homes as a user makes them, kept beside the others.
make_user_homes() {
  echo "(making the benchmark's user homes once, kept in $homes_cache)" >&2
  local one many
  local own="Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign\nSubkey-Type: ecdh\nSubkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: Bench Mark\nName-Email: $uid\nExpire-Date: 0\n%%commit\n"
  one=$(new_home)
  # shellcheck disable=SC2059  # the format is the parameters
  { echo "%no-protection"; printf "$own"; } | "$gpg" --homedir "$one" --batch --gen-key 2>/dev/null
  many=$(new_home)
  { echo "%no-protection"; printf "$own"; } | "$gpg" --homedir "$many" --batch --gen-key 2>/dev/null
  make_many_keys 'Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign\nName-Real: Key Number %d\nName-Email: key%d@example.org\nExpire-Date: 0\n%%commit\n' "$work/user-many.gpg"
  "$gpg" --homedir "$many" --batch --import "$work/user-many.gpg" 2>/dev/null
  store_home "$one" "$homes_cache/user-one"
  store_home "$many" "$homes_cache/user-many"
  echo done > "$homes_cache/user-complete"
}
[ -f "$homes_cache/user-complete" ] || make_user_homes
change_fpr=$(cat "$homes_cache/change.fpr")

bench_fpr=$("$gpg" --with-colons --show-keys "$homes_cache/bench.asc" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }')

# Copies a stored home for this benchmark. Its gpg.conf names the key to
# sign with, as a user with many keys has it: without it gpg asks the
# agent about every key in turn for a secret key (20 s on 10,000 keys).
use_home() {
  local h
  h=$(new_home)
  cp -a "$homes_cache/$1"/. "$h"/
  chmod 700 "$h"
  case $1 in user-*) ;; *) echo "default-key $bench_fpr" > "$h/gpg.conf" ;; esac
  echo "$h"
}

# Waits until no kept listing is being made for the home (its maker holds
# a lock on the home's folder).
settle() { flock "$GNUPGHOME" true; }
# Before each run of the second columns.
change_keyring_settled() { settle; change_keyring; }
nothing_kept() { settle; rm -f "$GNUPGHOME/sealkit-pgp-keys.cache"; }

# The keyring change before each run of "after a change": the change key
# goes in, and out again the next time.
changed=0
change_keyring() {
  if ((changed)); then
    "$gpg" --batch --yes --delete-keys "$change_fpr" 2>/dev/null
    changed=0
  else
    "$gpg" --batch --import "$homes_cache/change.asc" 2>/dev/null
    changed=1
  fi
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
homes_wanted=" ${BENCH_HOMES:-one many user-one user-many} "
home_wanted() { [[ $homes_wanted == *" $1 "* ]]; }

# The commands of a row: arrays g and p, and g_sync, the file gpg's run
# is followed by "sync" on (empty: none).
g=() p=() g_sync=
run_g() { "${g[@]}" && { [ -z "$g_sync" ] || sync -- "$g_sync"; }; }
run_p() { "${p[@]}"; }

header() {
  printf '%-10s %4s %5s | %-9s %-19s %-19s %5s %4s | %-19s %-19s %5s %4s | %7s %7s\n' \
    "" "" "" "" "kept:" "" "" "" "$second" "" "" "" "" ""
  printf '%-10s %4s %5s | %-9s %-19s %-19s %5s %4s | %-19s %-19s %5s %4s | %7s %7s\n' \
    operation size keys "gpg vs" "gpg ms (min-max)" "pgp ms (min-max)" ratio goal \
    "gpg ms (min-max)" "pgp ms (min-max)" ratio goal "gpg KiB" "pgp KiB"
}

# "median (min-max)" and the median alone, of one side of the last pair;
# whole milliseconds from 100 ms up.
cell() {
  bench_figures "$@" | awk '{
    f = ($1 >= 100) ? "%.0f" : "%.2f"
    printf f " (" f "-" f ") %s", $1, $2, $3, $1
  }'
}

missed=0
# row OP SIZE KEYS AGAINST KEPT_GOAL CHANGE_GOAL: one line of the table,
# for the commands g and p in the current home. A goal "-" is none; a
# change goal "x" means no after-a-change runs.
row() {
  local what=$1 size=$2 keys=$3 against=$4 goal_kept=$5 goal_changed=$6
  wanted "$what" || return 0
  local cells=() goals=("$goal_kept" "$goal_changed") state before k
  for state in 0 1; do
    if ((state == 1)) && [ "$goal_changed" = x ]; then
      cells+=("-" "-" "-" "-")
      continue
    fi
    before=settle
    ((state == 1)) && before=$second_state
    # The kept listing is made by a listing of every key, as L makes it,
    # in the benchmark's homes; in a user's, by the untimed turn below.
    ((state == 0)) && ! $user_home && { "$pgp" -kv >/dev/null 2>&1 </dev/null || { echo "bench_pgp: sealkit-pgp -kv failed" >&2; exit 1; }; }
    # One untimed turn each: the agent is up.
    $before; run_g >/dev/null 2>&1 </dev/null || { echo "bench_pgp: gpg failed: ${g[*]}" >&2; exit 1; }
    $before; run_p >/dev/null 2>&1 </dev/null || { echo "bench_pgp: sealkit-pgp failed: ${p[*]}" >&2; exit 1; }
    bench_pair "$runs" "$before" run_g run_p
    local cg cp mg mp ratio verdict
    cg=$(cell "${bench_a[@]}")
    cp=$(cell "${bench_b[@]}")
    mg=${cg##* } mp=${cp##* }
    ratio=$(awk -v a="$mg" -v b="$mp" 'BEGIN { printf "%.2f", b / a }')
    k=${goals[state]}
    verdict=$k
    if [ "$k" != - ]; then
      if awk -v r="$ratio" -v k="$k" 'BEGIN { exit !(r > k) }'; then
        verdict="$k!"
        missed=$((missed + 1))
      fi
    fi
    cells+=("${cg% *}" "${cp% *}" "$ratio" "$verdict")
  done
  # Peaks, from one more run of each after the runs above.
  local pk_g pk_p
  pk_g=$(bench_own_peak_kib "${g[@]}")
  pk_p=$(bench_own_peak_kib "${p[@]}")
  if ((pk_p >= 8192)); then
    pk_p="$pk_p!"
    missed=$((missed + 1))
  fi
  # Leave the keyring as the kept runs found it.
  settle
  ((changed)) && change_keyring
  settle
  printf '%-10s %4s %5s | %-9s %-19s %-19s %5s %4s | %-19s %-19s %5s %4s | %7s %7s\n' \
    "$what" "$size" "$keys" "$against" "${cells[@]}" "$pk_g" "$pk_p"
}

for size in $sizes; do
  case $size in
    1K) bytes=1024 ;;
    1M) bytes=1048576 ;;
    64M) bytes=67108864 ;;
    *) echo "bench_pgp: size '$size' is not 1K, 1M or 64M" >&2; exit 1 ;;
  esac
  in=$work/msg.txt
  make_input "$bytes" "$in"
  # A key block inside mail text of the same size, as D and A meet one.
  { head -c $((bytes / 2)) "$in"; cat "$homes_cache/bench.asc"; head -c $((bytes / 2)) "$in"; } > "$work/keymail.txt"
  stores=()
  for store in one many user-one user-many; do
    home_wanted "$store" || continue
    [[ $store == *many && $size != 1K ]] && continue
    stores+=("$store")
  done
  for store in "${stores[@]}"; do
    export GNUPGHOME
    GNUPGHOME=$(use_home "$store")
    keys=1
    [[ $store == *many ]] && keys=10001
    user_home=false second_state=change_keyring_settled second="after a change:"
    [[ $store == user-* ]] && user_home=true second_state=nothing_kept second="nothing kept:"
    echo
    echo "home $store ($keys keys), $size:"
    header
    # Mail as it comes: signed and encrypted, so that the signer is named.
    "$gpg" --batch --yes -sea -r "$uid" -o "$work/sealed.asc" "$in" 2>/dev/null
    out_g=$work/g.out out_p=$work/p.out
    if [ "$size" != 1K ]; then
      against=gpg+sync kept=1.1 after=x ka_goal=1.1 ka_after=x g_sync=$out_g
    elif [ "$keys" = 1 ]; then
      against=gpg+sync kept=1.15 after=1.4 ka_goal=- ka_after=x g_sync=$out_g
    else
      # gpg's own search costs more here.
      against=gpg kept=1.3 after=1.5 ka_goal=- ka_after=x g_sync=
    fi
    g=("$gpg" --batch --yes -ea -r "$uid" -o "$out_g" "$in")
    p=("$pgp" -ea +force "$in" -o "$out_p" "$uid")
    row -ea "$size" "$keys" "$against" "$kept" "$after"
    g=("$gpg" --batch --yes -sea -r "$uid" -o "$out_g" "$in")
    p=("$pgp" -sea +force "$in" -o "$out_p" "$uid")
    row -sea "$size" "$keys" "$against" "$kept" "$after"
    g=("$gpg" --batch --yes --textmode --clearsign -o "$out_g" "$in")
    p=("$pgp" -sta +clearsig=on +force "$in" -o "$out_p")
    row clear-sign "$size" "$keys" "$against" "$kept" "$after"
    g=("$gpg" --batch --yes -o "$out_g" -d "$work/sealed.asc")
    p=("$pgp" +force "$work/sealed.asc" "$out_p")
    row decrypt "$size" "$keys" "$against" "$kept" "$after"
    if [ "$keys" = 1 ]; then
      [ "$size" = 1K ] && g_sync= || g_sync=$GNUPGHOME/pubring.kbx
      g=("$gpg" --batch --import "$work/keymail.txt")
      p=("$pgp" -ka "$work/keymail.txt")
      row -ka "$size" "$keys" "$against" "$ka_goal" "$ka_after"
    else
      g_sync=
      g=("$gpg" --with-colons --list-keys)
      p=("$pgp" -kv)
      row -kv all "$keys" colons - 1.2
    fi
    g_sync=
  done
done
if ((missed)); then
  echo "goals missed (marked !): $missed"
else
  echo "every goal met"
fi
