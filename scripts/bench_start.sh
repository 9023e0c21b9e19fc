#!/usr/bin/env bash
# Benchmark, not a test: SEALKIT's start, from before the program is
# started on a pseudo-terminal of 80x25 until its first screen has arrived,
# against a C program that writes the same bytes at once (made from a
# capture of that screen). Two starts on a message: with no configuration
# (the setup dialogue's panel) and with one (the question box). Both
# programs take turns, run by run (RUNS pairs, default 61); the figures are
# medians with the minimum and maximum, and the goal is a ratio of at most
# 1.15.
#
# Usage: scripts/bench_start.sh [path/to/sealkit] [runs]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench_lib.sh
source "$here/scripts/bench_lib.sh"
sealkit=${1:-$here/build/sealkit}
runs=${2:-61}
[ -x "$sealkit" ] || { echo "bench_start: no sealkit at '$sealkit' (build it first)" >&2; exit 1; }
sealkit=$(cd "$(dirname "$sealkit")" && pwd)/$(basename "$sealkit")

work=$(mktemp -d /tmp/bench-start.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cc -O2 -o "$work/bench_start" "$here/scripts/bench_start.c" -lutil
# start_row LABEL HOME: one row of figures for a start in HOME.
start_row() {
  local label=$1 home=$2 bytes
  cd "$home"
  echo "Hello, this is the message." > msg.txt
  local run_env=(env -i "HOME=$home" TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8 PATH=/usr/bin:/bin)
  bytes=$("${run_env[@]}" "$work/bench_start" capture "$work/first.c" "$sealkit" msg.txt)
  cc -O2 -o "$work/first_screen" "$work/first.c"
  "${run_env[@]}" "$work/bench_start" time "$runs" "$bytes" "$work/first_screen" -- "$sealkit" msg.txt > "$work/times"
  local c_times=() s_times=() a b
  while read -r a b; do
    c_times+=("$a")
    s_times+=("$b")
  done < "$work/times"
  read -r mc lc hc <<<"$(bench_figures "${c_times[@]}")"
  read -r ms ls hs <<<"$(bench_figures "${s_times[@]}")"
  local ratio verdict=1.15
  ratio=$(awk -v a="$mc" -v b="$ms" 'BEGIN { printf "%.2f", b / a }')
  awk -v r="$ratio" 'BEGIN { exit !(r > 1.15) }' && verdict="1.15!"
  printf '%-13s %-11s %-22s %-22s %5s %5s\n' "$label" "$bytes bytes" "$mc ($lc-$hc)" "$ms ($ls-$hs)" \
    "$ratio" "$verdict"
}

printf '%-13s %-11s %-22s %-22s %5s %5s\n' "first screen" "" "C ms (min-max)" "sealkit ms (min-max)" ratio goal
# The user's setting alone: no configuration, a plain terminal.
mkdir "$work/new"
start_row "setup panel" "$work/new"
# A configured user: the per-user file, a folder with nothing left behind.
mkdir -p "$work/configured/.config/sealkit"
printf '%s\n' /bin/true NOS /usr/bin/gpg "$work/configured/pubring.kbx" \
  > "$work/configured/.config/sealkit/sealkit.cfg"
start_row "question box" "$work/configured"
