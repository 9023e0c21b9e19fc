#!/usr/bin/env bash
# Builds every fuzz target (files named *_fuzz.cc) with clang's libFuzzer
# under AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time from its seed corpus in fuzz/corpus/<name>/. Any crash, leak
# or sanitizer report fails the script.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSEALKIT_FUZZ=ON >/dev/null
targets=$(ninja -C "$dir" -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' | sort -u)
[ -n "$targets" ] || { echo "fuzz: no fuzz targets found" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target $targets

work=$(mktemp -d /tmp/sealkit-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for t in $targets; do
  name=${t#fuzz_}
  corpus=$work/$name
  mkdir -p "$corpus"
  # A copy: what the fuzzer finds stays out of the repository's seeds.
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
  echo "== fuzz $name for $seconds s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name FAILED" >&2
    tail -n 40 "$work/$name.log" >&2
    mkdir -p fuzz/crashes
    cp "$work/$name-"* fuzz/crashes/ 2>/dev/null || true
    status=1
  else
    grep -E '^(Done|#[0-9]+ *DONE)' "$work/$name.log" | tail -n 1 || true
  fi
done
exit $status
