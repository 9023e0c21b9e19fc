#!/usr/bin/env bash
# Sets everything up and runs every test, stage by stage: the set-up, a
# release build and its tests, the same tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, the demo's set-up and
# build, then the stages that exist (fuzzing, packaging, the Windows
# build). Prints each stage's time, and at the end every stage's time with
# ctest's summary line of each stage that ran ctest.
#
# Each stage runs in the environment a fresh login has, whatever this one
# holds: HOME, TERM and PATH, the proxy variables apt and the downloads may
# need (when set), and what the stage itself sets. So a test that leans on
# the caller's locale, time zone or anything else fails here too, not only
# on a user's machine. A stage that stops ends the run with its status.
#
# Usage: scripts/test.sh [STAGE...]
#   STAGE: set-up, release, sanitizer, demo, fuzzing, package, windows
#          (default: all that exist, in that order)
# Environment: SEALKIT_JOBS (parallel jobs, default the core count), passed
# on to the stages.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${SEALKIT_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Builds in folder $1 with the cmake arguments after it and runs its
# tests; fails when a test fails or was skipped.
suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300 | tee "$dir/ctest.log"
  # A skipped test shows on ctest's list of those that did not run.
  if grep -q '(Skipped)' "$dir/ctest.log"; then
    echo "FAILED: tests were skipped (above: \"The following tests did not run\")" >&2
    return 1
  fi
}

# Internal: "--run STAGE" is the stage's own work, started below in the
# environment of a fresh login. Each stage installs what it uses first.
if [ "${1:-}" = "--run" ]; then
  case $2 in
    set-up) exec bash scripts/install-deps.sh ;;
    demo) exec bash scripts/demo.sh --check ;;
    windows) exec bash scripts/build-windows.sh ;;
  esac
  bash scripts/install-deps.sh --stage "$2"
  case $2 in
    release) suite build -DCMAKE_BUILD_TYPE=Release ;;
    sanitizer) suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEALKIT_SANITIZE=ON ;;
    fuzzing) exec bash scripts/fuzz.sh ;;
    package) exec bash scripts/package.sh ;;
  esac
  exit 0
fi

# The environment of a fresh login.
fresh=(env -i)
for name in HOME TERM PATH http_proxy https_proxy ftp_proxy no_proxy \
            HTTP_PROXY HTTPS_PROXY FTP_PROXY NO_PROXY; do
  if [ -n "${!name+set}" ]; then fresh+=("$name=${!name}"); fi
done
fresh+=("SEALKIT_JOBS=$jobs")

all_stages=(set-up release sanitizer demo)
[ -f scripts/fuzz.sh ] && all_stages+=(fuzzing)
all_stages+=(package)
[ -f scripts/build-windows.sh ] && all_stages+=(windows)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

# Sets title, vars (what the stage sets in its environment) and summary
# (its ctest log, when it runs ctest).
describe() {
  vars=()
  summary=""
  case $1 in
    set-up) title="set-up" ;;
    release) title="release build and tests"; summary=build/ctest.log ;;
    sanitizer) title="sanitizer build and tests"; summary=build-asan/ctest.log
      vars=(ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1) ;;
    demo) title="demo set-up and build" ;;
    fuzzing) title="fuzzing" ;;
    package) title="package" ;;
    windows) title="windows build and tests" ;;
    *) echo "test.sh: no stage '$1' (stages: ${all_stages[*]})" >&2; exit 2 ;;
  esac
}
for s in "${stages[@]}"; do describe "$s"; done

report=()
total=$SECONDS
for s in "${stages[@]}"; do
  describe "$s"
  echo "== $title"
  start=$SECONDS
  status=0
  "${fresh[@]}" "${vars[@]}" bash scripts/test.sh --run "$s" || status=$?
  took=$((SECONDS - start))
  if [ "$status" -ne 0 ]; then
    echo "== $title: FAILED with status $status after $took s"
    exit "$status"
  fi
  echo "== $title: $took s"
  line=$(printf '%-28s %5d s' "$title" "$took")
  if [ -n "$summary" ]; then
    line+="   $(grep -E '^[0-9]+% tests passed' "$summary" | tail -n 1)"
  fi
  report+=("$line")
done
echo "== stages"
printf '%s\n' "${report[@]}"
echo "== all stages: $((SECONDS - total)) s"
