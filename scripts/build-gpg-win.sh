#!/usr/bin/env bash
# Builds gpg.exe, gpg-agent.exe, gpgconf.exe and gpg-connect-agent.exe
# (which gpgconf --kill runs) for the Windows tests from
# Debian's GnuPG source package with Debian's MinGW-w64 libraries, once per
# machine, into /var/cache/sealkit-gpg-win/VERSION/bin (VERSION: the source
# package's version). Later runs reuse that folder and build nothing.
#
# The source comes through an apt configuration of its own in a temporary
# folder, whose source entries are the machine's own package entries turned
# into deb-src ones: the machine's apt configuration and package lists are
# left as they are.
#
# Progress goes to standard error; standard output is one line, the bin
# folder, which holds the three programs and every DLL they load.
#
# Usage: scripts/build-gpg-win.sh
# Environment: SEALKIT_GPG_WIN_CACHE (default /var/cache/sealkit-gpg-win),
#              SEALKIT_JOBS (parallel compile jobs, default the core count).
set -euo pipefail

cache=${SEALKIT_GPG_WIN_CACHE:-/var/cache/sealkit-gpg-win}
jobs=${SEALKIT_JOBS:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
mingw_root=/usr/$host
programs=(gpg.exe gpg-agent.exe gpgconf.exe gpg-connect-agent.exe)

say() { echo "$*" >&2; }
fail() { say "build-gpg-win: $*"; exit 1; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# apt-get once no other program holds the package lock.
. "$(dirname "$0")/lib/apt.sh"

complete() {
  local dir=$1 p
  for p in "${programs[@]}"; do [ -f "$dir/bin/$p" ] || return 1; done
  [ -f "$dir/bin/.complete" ]
}
reuse() {
  say "gpg.exe: reused, $(cat "$1/bin/.complete") into $1"
  echo "$1/bin"
  exit 0
}

# ---- the version: Linux's gpg's source version, so both sides of the tests
# run the same GnuPG; a machine whose gpg is missing takes the newest source.
wanted=$(dpkg-query -W -f='${source:Version}' gpg 2>/dev/null || true)
if [ -n "$wanted" ] && complete "$cache/$wanted"; then reuse "$cache/$wanted"; fi

# ---- what building takes: the source's unpacking (dpkg-dev), the cross
# compiler and GnuPG's libraries for Windows, and the native
# libgpg-error-dev, whose gpgrt-config GnuPG's configure runs to find
# libgpg-error even for the Windows one.
needed=(dpkg-dev g++-mingw-w64-x86-64-posix mingw-w64 make libgpg-error-dev
        libgpg-error-mingw-w64-dev libgcrypt-mingw-w64-dev libassuan-mingw-w64-dev
        libksba-mingw-w64-dev libnpth-mingw-w64-dev libz-mingw-w64-dev)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
say "== gpg.exe's build uses: ${needed[*]}"
if [ ${#missing[@]} -eq 0 ]; then
  say "== all of them are installed"
else
  say "== installing ${missing[*]}"
  apt_get update -qq >&2
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

start=$SECONDS
work=$(mktemp -d /tmp/sealkit-gpg-win.XXXXXX)
staging=""
# A build cut short leaves nothing behind, in /tmp or in the cache.
trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT
# apt's download sandbox user must be able to write here.
chmod 755 "$work"

# ---- a private apt with deb-src entries for the machine's own sources
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
: >"$work/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$work/apt/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One stanza per source: its Types become deb-src alone.
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
done
cat >"$work/apt/apt.conf" <<EOF
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt/sources.list.d";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt/cache";
# The download goes into our own folder, which apt's sandbox user cannot write.
APT::Sandbox::User "root";
EOF
private_apt() { APT_CONFIG="$work/apt/apt.conf" "$@"; }

say "== GnuPG source: package lists of our own"
# A third-party source without source packages fails here; what matters is
# whether GnuPG's source is found below.
private_apt apt-get update -qq >&2 || true
source_name=$(dpkg-query -W -f='${source:Package}' gpg 2>/dev/null || true)
source_name=${source_name:-gnupg2}
version=""
if [ -n "$wanted" ] && private_apt apt-cache showsrc "$source_name" 2>/dev/null |
     grep -qx "Version: $wanted"; then
  version=$wanted
else
  version=$(private_apt apt-cache showsrc "$source_name" 2>/dev/null |
              sed -n 's/^Version: //p' | sort -V | tail -1)
fi
[ -n "$version" ] || fail "no source package $source_name in the machine's package sources"
if complete "$cache/$version"; then reuse "$cache/$version"; fi
say "== GnuPG source $source_name $version"
(cd "$work" && private_apt apt-get source -qq "$source_name=$version" >&2) ||
  fail "apt-get source $source_name=$version failed"
src=$(find "$work" -maxdepth 1 -type d -name 'gnupg*-*' | head -1)
[ -n "$src" ] || fail "no unpacked source in $work"

# ---- the cross build: only what gpg, its agent and gpgconf need
say "== GnuPG for Windows: configure"
cd "$src"
export PKG_CONFIG_LIBDIR=$mingw_root/lib/pkgconfig
./configure --host=$host --prefix=/ --disable-doc --disable-nls \
  --disable-ldap --disable-sqlite --disable-tofu --disable-gnutls --disable-ntbtls \
  --disable-gpgsm --disable-scdaemon --disable-dirmngr --disable-g13 --disable-wks-tools \
  --disable-card-support --disable-photo-viewers --disable-bzip2 --without-readline \
  --with-libgpg-error-prefix=$mingw_root --with-libgcrypt-prefix=$mingw_root \
  --with-libassuan-prefix=$mingw_root --with-ksba-prefix=$mingw_root \
  --with-npth-prefix=$mingw_root --with-zlib=$mingw_root \
  LIBS="-lws2_32 -liphlpapi" >"$work/configure.log" 2>&1 ||
  { tail -30 "$work/configure.log" >&2; fail "configure failed"; }
say "== GnuPG for Windows: make -j$jobs"
make -j"$jobs" >"$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; fail "make failed"; }

# ---- into the cache, with the DLLs the programs load
[ -w "$cache" ] || $SUDO install -d -o "$(id -u)" "$cache"
staging=$(mktemp -d "$cache/.build.XXXXXX")
mkdir -p "$staging/bin"
cp g10/gpg.exe agent/gpg-agent.exe tools/gpgconf.exe tools/gpg-connect-agent.exe "$staging/bin/"
dll_dirs=("$mingw_root/bin" "$mingw_root/lib" $(dirname "$($host-gcc-posix -print-libgcc-file-name)"))
copy_dlls() {
  local dll found d
  for dll in $($host-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -f "$staging/bin/$dll" ] && continue
    found=""
    for d in "${dll_dirs[@]}"; do
      [ -f "$d/$dll" ] && { found=$d/$dll; break; }
    done
    # Not ours to ship: a system DLL that wine and Windows have.
    [ -n "$found" ] || continue
    cp "$found" "$staging/bin/"
    copy_dlls "$staging/bin/$dll"
  done
}
for p in "${programs[@]}"; do copy_dlls "$staging/bin/$p"; done
$host-strip "$staging/bin/"*.exe
seconds=$((SECONDS - start))
echo "$source_name $version, built in $seconds s" >"$staging/bin/.complete"
chmod 755 "$staging"
rm -rf "${cache:?}/$version"
mv "$staging" "$cache/$version"
say "gpg.exe build: $seconds s ($source_name $version, in $cache/$version)"
echo "$cache/$version/bin"
