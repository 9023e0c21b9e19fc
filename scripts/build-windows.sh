#!/usr/bin/env bash
# Cross-builds the Windows console program (build-windows/sealkit.exe) and
# its unit tests with MinGW-w64, and gpg.exe for the tests from Debian's
# GnuPG source (scripts/build-gpg-win.sh, once per machine); runs the unit
# tests under wine (the console ones on a console wine makes on a
# pseudo-terminal), gpg.exe against Linux's gpg, then the screen tests:
# sealkit.exe under wine against the Linux build, screen by screen, what
# the programs it starts get and give, Ctrl-C on wine's console, and D, E
# and L with sealkit-pgp.exe over gpg.exe; then
# sealkit-pgp.exe over gpg.exe (pgp/e2e/wine_pgp_test.sh, about 45 s); last
# the packages (scripts/package-windows.sh: the zip and the NSIS installer)
# and the installer's silent install, run and uninstall under wine
# (tests/win/installer_test.sh, about 10 s).
# Installs what it lacks. Prints gpg.exe's build time (first run) and its
# own. About 80 s from a clean build folder with everything installed and
# gpg.exe cached (GoogleTest 13 s, the program and tests 15 s, a new wine
# prefix 5 s, the tests 40 s; on 2 cores about 130 s), 45 s when built;
# gpg.exe's first build adds about 2 minutes on 6 cores, a first install the
# packages (wine is the big one).
#
# Environment: SEALKIT_WINDOWS_BUILD (the build folder, default
# build-windows), SEALKIT_JOBS (parallel jobs, default the core count),
# SEALKIT_WINEPREFIX (default a prefix in the build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
out=${SEALKIT_WINDOWS_BUILD:-$root/build-windows}
jobs=${SEALKIT_JOBS:-$(nproc 2>/dev/null || echo 2)}

# ---- what the build needs
packages=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64-posix mingw-w64)
command -v wine >/dev/null || packages+=(wine64 wine)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
pkg-config --exists vterm 2>/dev/null || packages+=(libvterm-dev pkg-config)
command -v cmake >/dev/null || packages+=(cmake)
command -v ninja >/dev/null || packages+=(ninja-build)
command -v g++ >/dev/null || packages+=(g++)
# The Windows packages: the installer and the zip.
command -v makensis >/dev/null || packages+=(nsis)
command -v zip >/dev/null || packages+=(zip)
if [ ${#packages[@]} -gt 0 ]; then
  echo "== installing ${packages[*]}"
  # Debian's wine needs the 32-bit architecture known, even for wine64.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
  . "$root/scripts/lib/apt.sh"
  apt_get update -qq
  apt_get install -y -qq "${packages[@]}" >/dev/null
fi

# ---- gpg.exe for the tests, built once per machine
echo "== gpg.exe"
gpg_bin=$(SEALKIT_JOBS=$jobs bash scripts/build-gpg-win.sh)

# ---- GoogleTest for Windows, once per build folder
gtest=$out/googletest
if [ ! -f "$gtest/lib/libgtest.a" ]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$out/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$out/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$out/googletest-build" >/dev/null
fi

# ---- the program and its unit tests
echo "== Windows build"
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_PREFIX_PATH="$gtest" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$out" -j"$jobs"
# The Windows program the screen tests start in place of the editor and PGP.
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Werror -static \
  -o "$out/console_child.exe" tests/win/console_child.cc

# ---- wine, headless, in a prefix of our own
export WINEDEBUG=-all
# wine keeps the programs' UTF-16 file names on the Linux side in the
# locale's encoding: a name outside ASCII needs a UTF-8 locale there (the
# Windows programs see nothing of it).
export LC_ALL=C.UTF-8
unset LANGUAGE
export WINEPREFIX=${SEALKIT_WINEPREFIX:-$out/wine-prefix}
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== wine prefix $WINEPREFIX"
  # Without .NET and the HTML engine, which nothing here needs and which
  # wine would otherwise offer to fetch.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
fi
# Whatever ends the script, the prefix's wine server goes with it.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== gpg.exe under wine"
bash tests/win/gpg_exe_check.sh "$gpg_bin"

echo "== unit tests under wine"
(cd "$out" && wine ./unit_tests.exe --gtest_filter=-WindowsConsole.* </dev/null)
(cd "$out" && wine ./pgp/pgp_unit_tests.exe </dev/null)

# The console tests need a console: wine makes one on a pseudo-terminal
# (script's). Its input stays open (a FIFO held here) so that no end of
# input reaches the console as a keystroke; the console's screen is not
# readable as a log, so the results come from GoogleTest's XML report.
echo "== console tests under wine"
fifo=$out/console-keys
rm -f "$fifo" "$out/console-tests.xml"
mkfifo "$fifo"
(cd "$out" && exec timeout 120 script -qec \
  "wine ./unit_tests.exe --gtest_filter=WindowsConsole.* --gtest_color=no --gtest_output=xml:console-tests.xml" \
  /dev/null <"$fifo" >"$out/console-tests.log" 2>&1) &
console_run=$!
exec 3>"$fifo"
console_status=0
wait $console_run || console_status=$?
exec 3>&-
rm -f "$fifo"
report=$out/console-tests.xml
if [ ! -f "$report" ]; then
  echo "console tests: no report (status $console_status)"
  exit 1
fi
summary=$(grep -o '<testsuites tests="[0-9]*" failures="[0-9]*"' "$report" || true)
tests=$(echo "$summary" | sed -n 's/.*tests="\([0-9]*\)".*/\1/p')
failures=$(echo "$summary" | sed -n 's/.*failures="\([0-9]*\)".*/\1/p')
tests=${tests:-0}
failures=${failures:-1}
echo "console tests: $((tests - failures)) of $tests passed"
if [ "$failures" != 0 ] || [ "$tests" = 0 ] || [ "$console_status" != 0 ]; then
  grep -A3 '<failure' "$report" || true
  exit 1
fi

# ---- the screen test, against the Linux build of the same source
if [ -f build/CMakeCache.txt ]; then host=$root/build; else host=$out/linux; fi
echo "== Linux build for comparison ($host)"
[ -f "$host/CMakeCache.txt" ] || cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$host" --target sealkit sealkit-pgp -j"$jobs" >"$out/linux-build.log" 2>&1; then
  cat "$out/linux-build.log"
  exit 1
fi
g++ -std=c++20 -O1 -Wall -Wextra -o "$out/wine_screen_test" tests/win/wine_screen_test.cc \
  $(pkg-config --cflags --libs vterm) -lgtest -lgtest_main -lutil -pthread

echo "== screen test under wine"
SEALKIT_WINDOWS_BINARY=$out/sealkit.exe SEALKIT_LINUX_BINARY=$host/sealkit \
  SEALKIT_CONSOLE_CHILD=$out/console_child.exe SEALKIT_PGP_EXE=$out/sealkit-pgp.exe \
  SEALKIT_GPG_WIN_BIN=$gpg_bin SEALKIT_LINUX_PGP=$host/sealkit-pgp SEALKIT_SOURCE_DIR=$root \
  "$out/wine_screen_test" </dev/null

# ---- sealkit-pgp.exe over gpg.exe, on homes made by Linux gpg
echo "== sealkit-pgp.exe under wine"
bash pgp/e2e/wine_pgp_test.sh "$out/sealkit-pgp.exe" "$host/sealkit-pgp" "$gpg_bin"

# ---- the zip and the installer, and the installer under wine
echo "== Windows packages"
bash scripts/package-windows.sh "$out" "$out/packages"
version=$(sed -n 's/^project(sealkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "== installer under wine"
bash tests/win/installer_test.sh "$out/packages/sealkit-$version-setup.exe" "$version"
echo "windows build and tests: $((SECONDS - started)) s"
