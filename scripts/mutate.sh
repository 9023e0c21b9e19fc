#!/usr/bin/env bash
# A bounded mutation run, by hand: applies one mutant at a time from a list
# to a copy of the tree, rebuilds, runs a ctest subset and records whether
# the tests killed it. Not part of ctest or CI; run it when a change to the
# code it lists should be checked for tests that would miss a fault.
#
#   scripts/mutate.sh [LIST]      (default: scripts/mutants/survival.txt)
#
# Each line of the list: "FILE @@ OLD @@ NEW [@@ TEST-REGEX]". OLD must occur
# exactly once in FILE (a mutant that no longer applies is reported, not
# run); NEW replaces it (empty: the text is dropped); "\n" in either stands
# for a line end. Without TEST-REGEX the
# list's "regex: ..." line, else MUTATE_TESTS, chooses the tests. Lines
# starting with "#" are comments; "# Survives" above a mutant says why no
# test can tell it from the code (equivalent, or a race or timing only).
#
# The copy and its build are in MUTATE_DIR (default /tmp/sealkit-mutate);
# the results go to MUTATE_DIR/results.tsv and a summary to the standard
# output. The working tree is never touched. MUTATE_FROM=N starts at the
# list's Nth mutant.
set -euo pipefail

# All of it in one function, so that bash has read the whole script before
# it runs: the script may be edited while it runs.
main() {
  root=$(cd "$(dirname "$0")/.." && pwd)
  list=${1:-$root/scripts/mutants/survival.txt}
  work=${MUTATE_DIR:-/tmp/sealkit-mutate}
  jobs=${MUTATE_JOBS:-8}
  from=${MUTATE_FROM:-1}  # the first mutant to run: to go on after a stop

  [[ -f $list ]] || { echo "mutate.sh: no list $list" >&2; exit 2; }
  mkdir -p "$work"
  # Read from a copy, so that the list may be edited while it runs.
  cp "$list" "$work/list.txt"
  list=$work/list.txt
  regex=${MUTATE_TESTS:-$(sed -n 's/^regex: *//p' "$list" | head -n 1)}
  [[ -n $regex ]] || { echo "mutate.sh: the list names no tests (regex: ...)" >&2; exit 2; }

  # A copy of the tree as it is now, tracked and new files alike: one to
  # mutate and build, one to put each mutated file back from.
  rm -rf "$work/pristine"
  rm -rf "$work/tree"
  mkdir -p "$work/pristine"
  (cd "$root" && git ls-files -co --exclude-standard -z) |
    (cd "$root" && tar --null -T - -cf -) | (cd "$work/pristine" && tar -xf -)
  cp -r "$work/pristine" "$work/tree"  # new times: everything is built afresh
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$work/tree" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null

  build() { cmake --build "$work/build" -j"$jobs" </dev/null >"$work/build.log" 2>&1; }
  run_tests() {
    ctest --test-dir "$work/build" -j"$jobs" --timeout 120 --stop-on-failure -R "$1" \
      </dev/null >"$work/ctest.log" 2>&1
  }

  build || { echo "mutate.sh: the unmutated tree does not build: $work/build.log" >&2; exit 1; }
  run_tests "$regex" || { echo "mutate.sh: the unmutated tree fails its tests: $work/ctest.log" >&2; exit 1; }

  results=$work/results.tsv
  : >"$results"
  n=0 killed=0 survived=0 unbuilt=0 stale=0
  while IFS= read -r line; do
    [[ -z ${line// } || $line == \#* || $line == regex:* ]] && continue
    n=$((n + 1))
    ((n >= from)) || continue
    IFS=$'\x1f' read -r file old new tests < <(
      perl -ne 'chomp; print join("\x1f", split(/ \@\@(?: |$)/, $_, -1)), "\n"' <<<"$line")
    target=$work/tree/$file
    cp "$work/pristine/$file" "$target"
    count=$(OLD=$old perl -0777 -ne '($o = $ENV{OLD}) =~ s/\\n/\n/g; print scalar(() = /\Q$o\E/g)' "$target")
    if [[ $count != 1 ]]; then
      verdict="not applied ($count matches)"
      stale=$((stale + 1))
    else
      OLD=$old NEW=$new perl -0777 -pi -e '($o = $ENV{OLD}) =~ s/\\n/\n/g; ($n = $ENV{NEW}) =~ s/\\n/\n/g; s/\Q$o\E/$n/' "$target"
      if ! build; then
        verdict="not built"
        unbuilt=$((unbuilt + 1))
      elif run_tests "${tests:-$regex}"; then
        verdict="SURVIVED"
        survived=$((survived + 1))
      else
        verdict="killed by $(sed -n '/tests FAILED/{n;s/^[[:space:]]*[0-9]* - //;s/ (.*//;p;q}' "$work/ctest.log")"
        killed=$((killed + 1))
      fi
    fi
    cp "$work/pristine/$file" "$target"
    printf '%d\t%s\t%s\t%s\t%s\n' "$n" "$verdict" "$file" "$old" "$new" >>"$results"
    printf '%3d %-40s %s: %s -> %s\n' "$n" "$verdict" "$file" "$old" "${new:-(dropped)}"
  done <"$list"
  build >/dev/null || true

  echo "mutants: $n  killed: $killed  survived: $survived  not built: $unbuilt  not applied: $stale"
  echo "results: $results"
}

main "$@"; exit
