#!/bin/sh
# Benchmark, not a test: armour extraction of a quoted reply against `cp` of
# the same file, in the same run, for replies of 1 MB and 64 MB (or the sizes
# in MB given). The reply is one block of 64-character lines behind " XY> ",
# as an offline reader quotes it. Prints both times (best of five runs; the small size
# run 64 times over, one process each, like cp) and their ratio;
# the goal is a ratio of at most 2. Also prints the extraction's peak memory
# (needs /usr/bin/time), which must stay the same whatever the size.
#
# Usage: scripts/bench_armour.sh [build folder] [size in MB ...]
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ $# -gt 0 ] && shift
sizes=${*:-1 64}
lib=$build/libsealkit_core.a
[ -f "$lib" ] || { echo "bench_armour: no $lib (build first)" >&2; exit 1; }
cxx=${CXX:-c++}

work=$(mktemp -d /tmp/bench-armour.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# The extraction alone, as D and A run it, in a driver of its own.
cat > "$work/driver.cc" <<'CC'
#include <cstdio>
#include <cstdlib>
#include "message/armour.h"
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return extract_armour(argv[1], argv[2]).status == armour_status::copied ? 0 : 1;
}
CC
"$cxx" -std=c++20 -O2 -I"$here/src" "$work/driver.cc" "$lib" -lutil -o "$work/extract"

now() { date +%s.%N; }
elapsed() { echo "$1 $2" | awk '{ printf "%.4f", $2 - $1 }'; }
smaller() { echo "$1 $2" | awk '{ print ($1 < $2) ? $1 : $2 }'; }

# Wall time of `repeat` runs of the command given, one process each.
timed() {
  repeat=$1
  shift
  start=$(now)
  i=0
  while [ "$i" -lt "$repeat" ]; do
    "$@" || { echo "bench_armour: failed: $*" >&2; exit 1; }
    i=$((i + 1))
  done
  elapsed "$start" "$(now)"
}

for mb in $sizes; do
  {
    echo "Bob wrote:"
    echo " XY> -----BEGIN PGP MESSAGE-----"
    echo " XY>"
    head -c $((mb * 786432)) /dev/urandom | base64 -w 64 | sed 's/^/ XY> /'
    echo " XY> -----END PGP MESSAGE-----"
  } > "$work/reply"
  repeat=1
  [ "$mb" -lt 16 ] && repeat=$((64 / mb))
  # Warm the file cache, and check the result once.
  "$work/extract" "$work/reply" "$work/out"
  cp "$work/reply" "$work/copy"
  [ "$(head -c 5 "$work/out")" = "-----" ] || { echo "bench_armour: wrong output" >&2; exit 1; }
  t_x=999999
  t_cp=999999
  for run in 1 2 3 4 5; do
    t_x=$(smaller "$(timed "$repeat" "$work/extract" "$work/reply" "$work/out")" "$t_x")
    t_cp=$(smaller "$(timed "$repeat" cp "$work/reply" "$work/copy")" "$t_cp")
  done
  size=$(wc -c < "$work/reply")
  # Peak memory, which must not grow with the reply.
  rss=-1
  if [ -x /usr/bin/time ]; then
    rss=$( { /usr/bin/time -f '%M' "$work/extract" "$work/reply" "$work/out"; } 2>&1 >/dev/null | tail -n 1)
  fi
  echo "$mb $size $repeat $t_x $t_cp $rss" | awk '{
    printf "%4d MB reply (%d bytes) x%d: extraction %.4f s, cp %.4f s, ratio %.2f, peak memory %s\n",
           $1, $2, $3, $4, $5, $4 / $5, ($6 < 0 ? "unknown" : $6 " KB") }'
done
