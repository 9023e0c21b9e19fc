#!/usr/bin/env bash
# Benchmark, not a test: D's own share of its time on a large reply,
# against two plain copies of the reply ("cp", twice), in turns, RUNS
# times (default 5); figures are medians with the minimum and maximum.
# The reply is SIZE MB (default 256) of one quoted armoured block behind
# "> ", between a line of text before and after. SEALKIT runs on a
# pseudo-terminal with a PGP of its own that writes one line of text and
# an editor that only marks that it was started; D's time runs from the
# key D until the editor starts, and D's own share is that less the two
# small programs' own time (measured alone, in the same turns). The
# start's question is answered before, untimed. The goal
# is a ratio of at most 1.3: D reads the reply twice (the pass that cuts
# out the block and keeps the message's copy, and the merge) and writes
# the copy and the block. The reply is measured twice, with LF line ends
# and with CR LF (as readers on Windows and DOS write it), one row each.
#
# Usage: scripts/bench_decrypt.sh [path/to/sealkit] [runs] [size in MB]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench_lib.sh
source "$here/scripts/bench_lib.sh"
sealkit=${1:-$here/build/sealkit}
runs=${2:-5}
mb=${3:-256}
[ -x "$sealkit" ] || { echo "bench_decrypt: no sealkit at '$sealkit' (build it first)" >&2; exit 1; }
sealkit=$(cd "$(dirname "$sealkit")" && pwd)/$(basename "$sealkit")

# On disk beside the build, not in a memory file system.
work=$(mktemp -d "$(dirname "$sealkit")/bench-decrypt.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cc -O2 -o "$work/bench_start" "$here/scripts/bench_start.c" -lutil
home=$work/home
mkdir -p "$home/.config/sealkit"
marker=$work/editor-started
# shellcheck disable=SC2016  # the script's own variable
printf '#!/bin/sh\nfor last; do :; done\nprintf "The text.\\n" > "$last"\n' > "$work/pgp"
printf '#!/bin/sh\n: > "%s"\n' "$marker" > "$work/editor"
chmod +x "$work/pgp" "$work/editor"
printf '%s\n' "$work/editor" /bin/true "$work/pgp" pubring.pgp > "$home/.config/sealkit/sealkit.cfg"

{
  echo "Hello, the block below."
  echo "> -----BEGIN PGP MESSAGE-----"
  echo ">"
  head -c $((mb * 1024 * 1024 * 48 / 67)) /dev/urandom | base64 -w 64 | sed 's/^/> /'
  echo "> -----END PGP MESSAGE-----"
  echo "Regards."
} > "$work/reply-lf"
sed 's/$/\r/' "$work/reply-lf" > "$work/reply-crlf"

cd "$home"
run_env=(env -i "HOME=$home" TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8 PATH=/usr/bin:/bin)
cp "$work/reply-lf" msg.txt
bytes=$("${run_env[@]}" "$work/bench_start" capture "$work/first.c" "$sealkit" msg.txt)

copy_twice() { cp msg.txt "$work/c1" && cp msg.txt "$work/c2"; }
small_programs() { "$work/pgp" +force x "$work/out" && "$work/editor" msg.txt; }
# bench_reply NAME: RUNS turns of D, two copies and the small programs on
# the reply $work/reply-NAME; prints its row.
bench_reply() {
  local reply=$work/reply-$1 size i t=0 md ld hd mc lc hc mp own ratio verdict
  local d_times=() c_times=() p_times=()
  size=$(stat -c %s "$reply")
  for ((i = 0; i < runs; i++)); do
    cp "$reply" msg.txt
    rm -f "$marker" "$work/c1" "$work/c2"
    sync
    d_times+=("$("${run_env[@]}" "$work/bench_start" key "$bytes" y D "$marker" "$sealkit" msg.txt)")
    grep -qE $'^> The text\\.\r?$' msg.txt || { echo "bench_decrypt: D did not put the text in place" >&2; exit 1; }
    cp "$reply" msg.txt
    sync
    bench_run_us t copy_twice
    c_times+=("$t")
    bench_run_us t small_programs
    p_times+=("$t")
  done
  read -r md ld hd <<<"$(bench_figures "${d_times[@]}")"
  read -r mc lc hc <<<"$(bench_figures "${c_times[@]}")"
  read -r mp _ _ <<<"$(bench_figures "${p_times[@]}")"
  own=$(awk -v d="$md" -v p="$mp" 'BEGIN { printf "%.0f", d - p }')
  ratio=$(awk -v o="$own" -v c="$mc" 'BEGIN { printf "%.2f", o / c }')
  verdict=1.3
  awk -v r="$ratio" 'BEGIN { exit !(r > 1.3) }' && verdict="1.3!"
  printf '%-16s %-20s %-8s %-8s %-20s %5s %5s\n' "$((size / 1048576)) MB $1" \
    "$(printf '%.0f (%.0f-%.0f)' "$md" "$ld" "$hd")" "$(printf '%.1f' "$mp")" "$own" \
    "$(printf '%.0f (%.0f-%.0f)' "$mc" "$lc" "$hc")" "$ratio" "$verdict"
}

printf '%-16s %-20s %-8s %-8s %-20s %5s %5s\n' reply "D ms (min-max)" "progs ms" "D's own" "2 copies ms (min-max)" ratio goal
bench_reply lf
bench_reply crlf
