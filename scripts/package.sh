#!/usr/bin/env bash
# Builds the Debian package and checks it: an install into a temporary
# prefix, the package's contents and dependencies, lintian, the manual
# pages, and, as root on Debian, a real `apt-get install` of the .deb, a
# smoke run of the installed programs and an `apt-get remove` that must
# leave none of the package's files behind.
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
# The package must not stay installed when a check in between fails.
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 sealkit >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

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
         share/doc/sealkit/README.md share/doc/sealkit/copyright; do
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
allowed='^\./(usr/((bin|share|share/doc|share/doc/sealkit|share/man|share/man/man1)/)?)?$'
allowed+='|^\./usr/bin/sealkit(-pgp)?$|^\./usr/share/man/man1/sealkit(-pgp)?\.1\.gz$'
allowed+='|^\./usr/share/doc/sealkit/(README\.md|copyright|changelog\.gz)$'
awk '{print $6}' "$work/contents" | grep -v -E "$allowed" > "$work/extra" || true
[ ! -s "$work/extra" ] || fail "unexpected files in the package: $(tr '\n' ' ' < "$work/extra")"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for d in gnupg gnupg1 libc6 libstdc++6; do
  tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$d" || fail "Depends lacks $d"
done
! grep -qi gpgme <<<"$depends" || fail "Depends names GPGME, which nothing uses"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"

step "lintian"
lintian_args=(--fail-on error --info)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors"
echo "lintian: no errors"

if [ "$(id -u)" -ne 0 ] || [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null; then
  step "not root on Debian: apt-get install and remove not tried"
  exit 0
fi

if dpkg-query -W -f='${Status}' sealkit 2>/dev/null | grep -q 'ok installed'; then
  step "remove the sealkit package left installed by an earlier run"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 sealkit
fi

step "apt-get install $deb"
# apt-get takes a local package only with a path that has a slash in it.
# Another apt run going on (an install elsewhere) is waited for, not failed
# on: DPkg::Lock::Timeout.
installed_here=1
(cd "$dir" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 "./$(basename "$deb")")
dpkg-query -W -f='${Status}\n' sealkit | grep -q 'install ok installed' || fail "sealkit is not installed"

step "smoke check of the installed programs"
[ "$(command -v sealkit)" = /usr/bin/sealkit ] || fail "sealkit is not /usr/bin/sealkit on PATH"
man -w sealkit >/dev/null && man -w sealkit-pgp >/dev/null || fail "man does not find the pages"
smoke_versions /usr/bin
smoke_sealkit /usr/bin/sealkit
smoke_pgp /usr/bin

step "apt-get remove sealkit"
dpkg -L sealkit | sort > "$work/owned"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 sealkit
installed_here=0
status=$(dpkg-query -W -f='${Status}' sealkit 2>/dev/null || true)
case $status in
  "" | "unknown ok not-installed" | "deinstall ok not-installed") ;;
  *) fail "after apt-get remove, sealkit is '$status'" ;;
esac
left=()
while IFS= read -r f; do
  case $f in /. | /usr | /usr/bin | /usr/share | /usr/share/doc | /usr/share/man | /usr/share/man/man1) continue ;; esac
  [ ! -e "$f" ] || left+=("$f")
done < "$work/owned"
[ ${#left[@]} -eq 0 ] || fail "left behind after apt-get remove: ${left[*]}"
echo "removed; nothing of the package is left"
step "all checks passed"
