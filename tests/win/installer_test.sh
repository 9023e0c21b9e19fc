#!/usr/bin/env bash
# The Windows installer under wine, as a user's silent install would run
# it: installed into the 64-bit Program Files and listed among the
# installed programs; the installed sealkit-pgp.exe and sealkit.exe run
# from there; the installed sealkit.exe's setup writes the user's
# configuration in %APPDATA%\sealkit, not beside itself; the uninstaller
# (which copies itself to %TEMP% and runs from there: its end is waited
# for) leaves nothing of the program, and leaves the configuration.
#
# Usage: tests/win/installer_test.sh SETUP_EXE VERSION
# Environment: WINEPREFIX (a prefix of the caller's, which this changes:
# the program is installed into it and removed again). Prints one line a
# check and a summary; exits 1 when any check fails.
set -uo pipefail
setup=$(readlink -f "$1")
version=$2
export WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
: "${WINEPREFIX:?WINEPREFIX must name a wine prefix for the test}"
work=$(mktemp -d /tmp/sealkit-installer-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
# Waits until no program of this prefix named $1 runs (wine gives a Windows
# program its path as the first word of its command line); at most two
# minutes. The prefix's other programs (a gpg-agent left by earlier tests)
# do not count, nor a shell whose arguments name the file.
wait_for_end_of() {
  local pid found first
  for _ in $(seq 600); do
    found=""
    for pid in /proc/[0-9]*; do
      first=$(tr '\0' '\n' 2>/dev/null <"$pid/cmdline" | head -n 1)
      case $first in *"$1"*) ;; *) continue ;; esac
      tr '\0' '\n' 2>/dev/null <"$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
      found=$pid
      break
    done
    [ -z "$found" ] && return 0
    sleep 0.2
  done
  return 1
}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SEALKIT'
listed() { wine reg query "$key" /reg:64 >"$work/last.out" 2>&1 && grep -q "SEALKIT $version" "$work/last.out"; }
folder="$WINEPREFIX/drive_c/Program Files/SEALKIT"
appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
user_cfg="$(winepath -u "$appdata" 2>/dev/null)/sealkit/sealkit.cfg"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
rm -rf "$folder" "$(dirname "$user_cfg")"

timeout 300 wine "$setup" /S >"$work/last.out" 2>&1
wait_for_end_of "$(basename "$setup")"
installed() {
  for f in sealkit.exe sealkit-pgp.exe uninstall.exe README-Windows.txt MANUAL.txt; do
    [ -f "$folder/$f" ] || { echo "no $f in $folder" >"$work/last.out"; return 1; }
  done
  [ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/SEALKIT" ]
}
check "silent install: the programs in C:\\Program Files\\SEALKIT" installed
check "listed among the installed programs (64-bit view), SEALKIT $version" listed
check "no PATH change" bash -c "! wine reg query 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment' /v Path /reg:64 2>/dev/null | grep -qi sealkit"

run_installed() { timeout 120 wine "C:\\Program Files\\SEALKIT\\$1" "${@:2}" </dev/null >"$work/last.out" 2>&1; }
run_installed sealkit-pgp.exe --version
says_version() { [ "$(tr -d '\r' <"$work/last.out")" = "sealkit-pgp $version" ]; }
check "the installed sealkit-pgp.exe runs" says_version
run_installed sealkit-pgp.exe -h
check "the installed sealkit-pgp.exe gives its usage" grep -q "sealkit-pgp" "$work/last.out"

# The setup dialogue of the installed copy, answered through a pipe.
printf 's%s\n%s\n%s\n%s\n' 'notepad' 'NOS' 'C:\Program Files\SEALKIT\sealkit-pgp.exe' \
  '%APPDATA%\gnupg\pubring.kbx' >"$work/answers"
(cd "$work" && timeout 120 wine "C:\\Program Files\\SEALKIT\\sealkit.exe" <"$work/answers" >"$work/last.out" 2>&1)
per_user() {
  [ -f "$user_cfg" ] && [ ! -e "$folder/sealkit.cfg" ] &&
    tr -d '\r' <"$work/last.out" | grep -qF "written to $appdata\\sealkit\\sealkit.cfg"
}
check "the installed copy's setup writes %APPDATA%\\sealkit\\sealkit.cfg" per_user

# The uninstaller copies itself to %TEMP% as Au_.exe, starts that copy and
# ends at once; the copy does the work.
timeout 300 wine "C:\\Program Files\\SEALKIT\\uninstall.exe" /S >"$work/last.out" 2>&1
wait_for_end_of "Au_.exe"
# The uninstaller's copy in %TEMP% goes too (NSIS leaves its empty
# ~nsuN.tmp folder for Windows to remove at the next start).
nothing_left() {
  [ ! -e "$folder" ] || { ls -la "$folder" >"$work/last.out"; return 1; }
  [ -z "$(find "$temp" -maxdepth 2 -name 'Au_.exe' 2>/dev/null)" ] || { echo "Au_.exe left in $temp" >"$work/last.out"; return 1; }
  ! wine reg query "$key" /reg:64 >/dev/null 2>&1
}
check "silent uninstall: nothing of the program left, nor its listing" nothing_left
check "the uninstaller leaves the user's configuration" test -f "$user_cfg"
rm -rf "$(dirname "$user_cfg")"

echo "installer tests: $passed of $((passed + failed)) passed"
[ "$failed" = 0 ]
