# Shared by the benchmarks (sourced, not run): paired timing of two
# commands, their figures, and one process's own peak memory.
#
# A pair is measured as the two commands taking turns, each run alone, so
# that a machine that gets busier or quieter slows or speeds both alike;
# the figures are the median with the minimum and maximum, never the best
# case alone.

# Wall time of one run of the command, in microseconds, into the variable
# named first. A failed run ends the benchmark: a failure is no result.
bench_run_us() {
  local -n into=$1
  shift
  local t0 t1
  t0=${EPOCHREALTIME//[.,]/}
  "$@" >/dev/null 2>&1 </dev/null || { echo "bench: command failed: $*" >&2; exit 1; }
  t1=${EPOCHREALTIME//[.,]/}
  # shellcheck disable=SC2034  # into names the caller's variable
  into=$((t1 - t0))
}

# bench_pair RUNS BEFORE A_FN B_FN: RUNS turns of A then B, each run
# preceded by the untimed command BEFORE (":" for none). A_FN and B_FN
# are commands (functions) run with no arguments. Leaves the times, in
# microseconds, in the arrays bench_a and bench_b.
bench_pair() {
  local runs=$1 before=$2 a=$3 b=$4 i t
  bench_a=()
  bench_b=()
  for ((i = 0; i < runs; i++)); do
    $before
    bench_run_us t "$a"
    bench_a+=("$t")
    $before
    bench_run_us t "$b"
    bench_b+=("$t")
  done
}

# "median min max" of microsecond times, in milliseconds.
bench_figures() {
  printf '%s\n' "$@" | sort -n | awk '
    { v[NR] = $1 / 1000 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f\n", m, v[1], v[NR]
    }'
}

# Builds the peak-memory helper (bench_lib_peak.c) into the folder given,
# once; prints its path.
bench_peak_tool() {
  local tool=$1/bench_lib_peak src
  src=$(dirname "${BASH_SOURCE[0]}")/bench_lib_peak.c
  if [ ! -x "$tool" ] || [ "$src" -nt "$tool" ]; then
    cc -O2 -o "$tool" "$src" || { echo "bench: cannot build $tool (cc is needed)" >&2; exit 1; }
  fi
  echo "$tool"
}

# Peak resident set, KiB, of the command's own process (not its
# children), from one run.
bench_own_peak_kib() {
  local out
  out=$(mktemp)
  "$bench_peak" "$out" "$@" >/dev/null 2>&1 </dev/null || { rm -f "$out"; echo "bench: command failed: $*" >&2; exit 1; }
  cat "$out"
  rm -f "$out"
}
