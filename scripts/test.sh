#!/usr/bin/env bash
# Sets everything up and runs every test: a release build, the same tests
# once more under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# stages that exist (fuzzing, packaging, the Windows build). Prints each
# stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

stage() {
  local name=$1; shift
  echo "== $name"
  local start=$SECONDS
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}

total=$SECONDS
stage "set-up" bash scripts/install-deps.sh
stage "release build and tests" run_suite build -DCMAKE_BUILD_TYPE=Release
stage "sanitizer build and tests" run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEALKIT_SANITIZE=ON
if [ -f scripts/fuzz.sh ]; then stage "fuzzing" bash scripts/fuzz.sh; fi
stage "package" bash scripts/package.sh
if [ -f scripts/build-windows.sh ]; then stage "windows build and tests" bash scripts/build-windows.sh; fi
echo "== all stages: $((SECONDS - total)) s"
