# shellcheck shell=bash
# The checks of the wine test scripts: source it from bash once $work is
# set. check NAME COMMAND... runs the command and prints "ok    NAME", or
# "FAIL  NAME" and the head of $work/last.out (what the last run said);
# passed and failed count them.
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok    $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    [ -s "$work/last.out" ] && sed 's/^/      | /' "$work/last.out" | head -20
    failed=$((failed + 1))
  fi
}
