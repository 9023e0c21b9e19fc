#!/usr/bin/env bash
# Builds the Debian package and checks it: an install into a temporary
# prefix, the package's contents and dependencies, lintian, the manual
# pages, and, on a machine with dpkg, an install of the .deb with dpkg into
# a throwaway root (its Depends checked against the packages installed
# here), a smoke run of the programs installed there and a removal that
# must leave none of the package's files behind. Changes nothing installed
# on the machine: a sealkit package installed before, or a copy under
# /usr/local, stays as it was and does not matter to the checks.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-deb)
# Exits non-zero at the first check that fails, saying which.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
dir=${1:-build-deb}
case $dir in /*) ;; *) dir=$src/$dir ;; esac

step() { echo "== package: $*"; }
fail() { echo "package: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/sealkit-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The flags Debian builds its packages with, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The changelog's date: the last commit's, so a rebuild gives the same file.
if epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  export SOURCE_DATE_EPOCH=$epoch
fi

step "configure and build in $dir"
cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" --target sealkit sealkit-pgp sealkit_install_files
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $dir/CPackConfig.cmake"
echo "version $version"

step "manual pages: man --warnings"
for page in man/sealkit.1 man/sealkit-pgp.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done

step "cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install "$dir" --prefix "$prefix" >/dev/null
for f in bin/sealkit bin/sealkit-pgp share/man/man1/sealkit.1.gz share/man/man1/sealkit-pgp.1.gz \
         share/doc/sealkit/README.md share/doc/sealkit/copyright share/doc/sealkit/docs/pgp.md; do
  [ -e "$prefix/$f" ] || fail "cmake --install made no $f"
done
for page in sealkit sealkit-pgp; do
  man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null | grep -q . || fail "$page.1.gz does not render"
done

# Runs the program at $1 as the mail reader would: on a message, with a
# per-user configuration, in a terminal of its own (script), typing $2.
# Leaves the case's folder in $case_dir.
run_on_message() {
  local program=$1 keys=$2
  case_dir=$(mktemp -d "$work/smoke-XXXXXX")
  mkdir -p "$case_dir/config/sealkit"
  printf '#!/bin/sh\necho edited-by-editor >> "$1"\n' > "$case_dir/editor"
  chmod +x "$case_dir/editor"
  printf '%s\nNOS\n%s\n%s\n' "$case_dir/editor" sealkit-pgp "$case_dir/pubring.kbx" \
    > "$case_dir/config/sealkit/sealkit.cfg"
  printf 'Hello Bob\n' > "$case_dir/reply.msg"
  # The keys wait in the terminal until the program reads them.
  (cd "$case_dir" && printf '%s' "$keys" | XDG_CONFIG_HOME=$case_dir/config TERM=xterm \
     timeout 20 script -qe -c "$(printf '%q %q' "$program" "$case_dir/reply.msg")" /dev/null \
     > "$case_dir/screen") || fail "$program ended with status $? on a message (keys '$keys')"
}

# N hands the message to the configured editor; Y then Q adds the tagline.
smoke_sealkit() {
  local program=$1
  run_on_message "$program" n
  grep -q '^edited-by-editor$' "$case_dir/reply.msg" ||
    fail "$program did not hand the message to the editor of the per-user configuration"
  run_on_message "$program" yq
  grep -q '^~~~ SEALKIT/2 ' "$case_dir/reply.msg" || fail "$program: Y and Q added no tagline"
  grep -q '^Hello Bob$' "$case_dir/reply.msg" || fail "$program: Y and Q lost the message"
}

# --version prints the package version and --help a usage, both with
# status 0, for both programs.
smoke_versions() {
  local bin=$1 program out
  for program in sealkit sealkit-pgp; do
    out=$(timeout 10 "$bin/$program" --version </dev/null) || fail "$program --version failed"
    grep -qF "$version" <<<"$out" || fail "$program --version says '$out', not $version"
    out=$(timeout 10 "$bin/$program" --help </dev/null) || fail "$program --help failed"
    grep -qi 'usage' <<<"$out" || fail "$program --help printed no usage"
  done
}

# sealkit-pgp encrypts and decrypts through the installed gpg, in a
# throwaway GnuPG home.
smoke_pgp() {
  local bin=$1 home
  home=$(mktemp -d /tmp/sk-gh-XXXXXX)  # short: gpg-agent's socket path is limited
  chmod 700 "$home"
  GNUPGHOME=$home gpg --batch --quiet --passphrase '' --pinentry-mode loopback \
    --quick-gen-key 'Alice <alice@example.org>' future-default default never 2>/dev/null ||
    fail "gpg cannot make a test key"
  printf 'Secret plan\n' > "$work/plain.txt"
  (cd "$work" && GNUPGHOME=$home timeout 30 "$bin/sealkit-pgp" +batchmode -ea plain.txt alice \
     </dev/null >/dev/null) || fail "sealkit-pgp -ea failed"
  grep -q 'BEGIN PGP MESSAGE' "$work/plain.asc" || fail "sealkit-pgp -ea wrote no armoured message"
  (cd "$work" && GNUPGHOME=$home timeout 30 "$bin/sealkit-pgp" +batchmode +force plain.asc back.txt \
     </dev/null >/dev/null) || fail "sealkit-pgp could not decrypt its own message"
  cmp -s "$work/plain.txt" "$work/back.txt" || fail "decrypted text differs"
  GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
  rm -rf "$home"
}

step "run the programs installed in the temporary prefix"
smoke_versions "$prefix/bin"
smoke_sealkit "$prefix/bin/sealkit"

step "cpack: build the .deb"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$dir/sealkit_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb"
echo "$deb"

step "dpkg --contents and the control fields"
dpkg --contents "$deb" | tee "$work/contents"
for f in ./usr/bin/sealkit ./usr/bin/sealkit-pgp ./usr/share/man/man1/sealkit.1.gz \
         ./usr/share/man/man1/sealkit-pgp.1.gz ./usr/share/doc/sealkit/copyright \
         ./usr/share/doc/sealkit/changelog.gz ./usr/share/doc/sealkit/README.md; do
  grep -q " $f\$" "$work/contents" || fail "the package lacks $f"
done
# Only what the program needs: no test programs, headers or libraries.
allowed='^\./(usr/((bin|share|share/doc|share/doc/sealkit|share/doc/sealkit/docs|share/man|share/man/man1)/)?)?$'
allowed+='|^\./usr/bin/sealkit(-pgp)?$|^\./usr/share/man/man1/sealkit(-pgp)?\.1\.gz$'
allowed+='|^\./usr/share/doc/sealkit/(README\.md|copyright|changelog\.gz)$|^\./usr/share/doc/sealkit/docs/[a-z0-9-]+\.md$'
awk '{print $6}' "$work/contents" | grep -v -E "$allowed" > "$work/extra" || true
[ ! -s "$work/extra" ] || fail "unexpected files in the package: $(tr '\n' ' ' < "$work/extra")"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for d in gnupg gnupg1 libc6; do
  tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$d" || fail "Depends lacks $d"
done
# Both programs carry the C++ runtime in them (it saves their start the
# dynamic linker's work), so the package must not need it either.
for p in sealkit sealkit-pgp; do
  ! objdump -p "$prefix/bin/$p" 2>/dev/null | grep -q 'NEEDED.*libstdc++' ||
    fail "$p loads the shared C++ runtime"
done
! grep -qi gpgme <<<"$depends" || fail "Depends names GPGME, which nothing uses"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"

step "lintian"
lintian_args=(--fail-on error --info)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors"
echo "lintian: no errors"

if ! command -v dpkg >/dev/null || [ ! -f /var/lib/dpkg/status ]; then
  step "no dpkg database on this machine: the install with dpkg not tried"
  exit 0
fi

# The machine's own packages stay as they are (a sealkit installed before
# this ran too): the package goes into a throwaway root with a dpkg
# database of its own. That database holds the machine's entries for the
# packages that sealkit depends on, so dpkg checks the Depends against what
# is installed here.
# What the machine has of sealkit now, to be compared at the end: the
# package's version and state, and its files' checksums.
machine_sealkit() {
  dpkg-query -W -f='${Version} ${Status}\n' sealkit 2>/dev/null || true
  dpkg --verify sealkit 2>/dev/null || true
}
before=$(machine_sealkit)

step "dpkg --install into a throwaway root, its Depends checked against this machine"
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
needed=$(dpkg-deb --field "$deb" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' |
         tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//' | grep . | sort -u)
awk -v needed="$(tr '\n' ' ' <<<"$needed")" '
  BEGIN { RS = ""; ORS = "\n\n"; n = split(needed, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
  match($0, /^Package: [^\n]*/) && (substr($0, 10, RLENGTH - 9) in want)
' /var/lib/dpkg/status > "$admin/status"
# Their lists of files, so that dpkg does not warn of each one missing.
while IFS= read -r p; do
  for f in /var/lib/dpkg/info/"$p".list /var/lib/dpkg/info/"$p":*.list; do
    [ ! -f "$f" ] || cp "$f" "$admin/info/"
  done
done <<<"$needed"
as_user=()
[ "$(id -u)" -eq 0 ] || as_user=(--force-not-root)
in_root=(dpkg --root="$root" "${as_user[@]}")
"${in_root[@]}" --install "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2
    fail "dpkg could not install the package (a Depends not installed here? scripts/install-deps.sh installs them)"; }
[ "$("${in_root[@]}" --status sealkit | sed -n 's/^Status: //p')" = "install ok installed" ] ||
  fail "sealkit is not installed in the throwaway root"

step "smoke check of the programs installed by dpkg"
for f in sealkit sealkit-pgp; do
  [ -x "$root/usr/bin/$f" ] || fail "dpkg installed no /usr/bin/$f"
  man -M "$root/usr/share/man" -w "$f" >/dev/null 2>&1 || fail "man does not find the page $f(1)"
done
smoke_versions "$root/usr/bin"
PATH=$root/usr/bin:$PATH smoke_sealkit "$root/usr/bin/sealkit"
smoke_pgp "$root/usr/bin"

step "dpkg --remove sealkit from the throwaway root"
"${in_root[@]}" --listfiles sealkit | sort > "$work/owned"
"${in_root[@]}" --remove sealkit > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg could not remove the package"; }
status=$("${in_root[@]}" --status sealkit 2>/dev/null | sed -n 's/^Status: //p' || true)
case $status in
  "" | "unknown ok not-installed" | "deinstall ok not-installed") ;;
  *) fail "after dpkg --remove, sealkit is '$status'" ;;
esac
left=()
while IFS= read -r f; do
  case $f in /. | /usr | /usr/bin | /usr/share | /usr/share/doc | /usr/share/man | /usr/share/man/man1) continue ;; esac
  [ ! -e "$root$f" ] || left+=("$f")
done < "$work/owned"
[ ${#left[@]} -eq 0 ] || fail "left behind after dpkg --remove: ${left[*]}"
echo "removed; nothing of the package is left"
[ "$(machine_sealkit)" = "$before" ] ||
  fail "the machine's own sealkit package changed: was '$before', is '$(machine_sealkit)'"
step "all checks passed"
