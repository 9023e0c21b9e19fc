#!/usr/bin/env bash
# scripts/include_graph.sh --check on small trees: includes down a floor
# pass; one up a floor, from pgp/ into src/ or from platform/ into a
# program fails and is named.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/include_graph.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree with the floors' folders and one file in each.
make_tree() {
  rm -rf "$work/tree"
  for d in pgp/cli pgp/commands pgp/base src/app src/console platform common; do
    mkdir -p "$work/tree/$d"
    : >"$work/tree/$d/unit.h"
  done
  printf '#include "commands/unit.h"\n#include "base/unit.h"\n#include "platform/unit.h"\n' \
    >"$work/tree/pgp/cli/main.cc"
  printf '#include "console/unit.h"\n' >"$work/tree/src/app/main.cc"
}

expect() {
  local want=$1 what=$2 named=${3:-}
  local out rc=0
  out=$(SEALKIT_SOURCE_ROOT="$work/tree" bash "$script" --check 2>&1) || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]] ||
     [[ -n $named && $out != *"$named"* ]]; then
    echo "FAIL  $what (exit $rc): $out"
    failures=$((failures + 1))
  else
    echo "ok    $what"
  fi
}

make_tree
expect pass "includes down the floors"
make_tree
printf '#include "cli/unit.h"\n' >"$work/tree/pgp/base/low.cc"
expect fail "pgp/base includes pgp/cli" "pgp/base/low.cc"
make_tree
printf '#include "console/unit.h"\n' >"$work/tree/pgp/commands/into_src.cc"
expect fail "pgp/ includes a folder of src/" "pgp/commands/into_src.cc"
make_tree
printf '#include "app/unit.h"\n' >"$work/tree/src/console/up.cc"
expect fail "src/console includes src/app" "src/console/up.cc"
make_tree
printf '#include "src/console/unit.h"\n' >"$work/tree/platform/up.cc"
expect fail "platform/ includes a program" "platform/up.cc"
exit $((failures > 0))
