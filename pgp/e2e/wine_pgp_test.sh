#!/usr/bin/env bash
# sealkit-pgp.exe under wine, over the gpg.exe built from Debian's GnuPG
# source, on GnuPG homes made by Linux gpg: what it writes is read back by
# Linux gpg, and what it reads was written by Linux gpg. Decryption and
# verification are also run by the Linux sealkit-pgp on the same files:
# both must end alike and say the same (line ends and paths aside).
#
# Usage: pgp/e2e/wine_pgp_test.sh SEALKIT_PGP_EXE LINUX_SEALKIT_PGP GPG_WIN_BIN
# Environment: WINEPREFIX (a prefix of the caller's). Prints one line a
# check and a summary; exits 1 when any check fails.
set -uo pipefail
exe=$(readlink -f "$1")
linux_pgp=$(readlink -f "$2")
gpg_bin=$(readlink -f "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# Linux gpg in the UTF-8 locale users have, whatever the caller's, and in
# English as gpg.exe (built without translations) is: the two programs'
# words are compared. Wine too turns the command line and the terminal's
# bytes into UTF-16 from the locale's character set.
export LC_ALL=C.UTF-8
unset LANGUAGE

work=$(mktemp -d /tmp/sealkit-wine-pgp.XXXXXX)
# A Linux path as wine names it.
win() { echo "Z:${1//\//\\}"; }
stop_agents() {
  local home
  for home in "$work"/w-*; do
    [ -d "$home" ] || continue
    GNUPGHOME=$(win "$home") timeout 60 wine "$gpg_bin/gpgconf.exe" --kill all </dev/null >/dev/null 2>&1
  done
  for home in "$work"/l-*; do
    [ -d "$home" ] && GNUPGHOME=$home gpgconf --kill all >/dev/null 2>&1
  done
}
trap 'stop_agents; rm -rf "$work"' EXIT

. "$root/tests/win/checks.sh"

# ---- homes made by Linux gpg: alice and bob (no pass phrases) know each
# other, carol's key has a pass phrase, dave is known to nobody.
lgpg() { local home=$1; shift; gpg --homedir "$home" --batch --quiet --yes "$@"; }
# A signing key and an encryption subkey for NAME <EMAIL> in HOME.
make_named_key() {  # HOME "NAME" EMAIL [PHRASE]
  local home=$1 name=$2 email=$3 phrase=${4:-}
  mkdir -p -m 700 "$home"
  lgpg "$home" --pinentry-mode loopback --passphrase "$phrase" \
    --quick-gen-key "$name <$email>" ed25519 sign,cert never
  local fpr
  fpr=$(lgpg "$home" --with-colons --list-keys "$email" | awk -F: '/^fpr/{print $10; exit}')
  lgpg "$home" --pinentry-mode loopback --passphrase "$phrase" --quick-add-key "$fpr" cv25519 encr never
}
make_key() {  # HOME NAME [PHRASE]: Name <name@example.org>, its key exported
  local home=$1 name=$2
  make_named_key "$home" "${name^}" "$name@example.org" "${3:-}"
  lgpg "$home" --armor --export "$name@example.org" >"$work/$name.pub"
  lgpg "$home" --with-colons --list-keys "$name@example.org" | awk -F: '/^fpr/{print $10; exit}' >"$work/$name.fpr"
}
trust() {  # HOME NAME...: imported and fully valid in HOME
  local home=$1 name
  shift
  for name in "$@"; do
    lgpg "$home" --import "$work/$name.pub" 2>/dev/null
    echo "$(cat "$work/$name.fpr"):6:" | lgpg "$home" --import-ownertrust
  done
}
make_key "$work/l-alice" alice
make_key "$work/l-bob" bob
make_key "$work/l-carol" carol "carol's phrase"
make_key "$work/l-dave" dave
trust "$work/l-alice" bob carol
trust "$work/l-bob" alice
trust "$work/l-carol" alice
stop_agents
# Each side works on a copy of its own: the agents of both systems keep
# their sockets in the home.
for name in alice bob carol; do cp -a "$work/l-$name" "$work/w-$name"; done

# sealkit-pgp.exe in folder $work/run with HOME's Windows copy: standard
# input from the file given (or none), output into last.out; the exit code
# is the function's. The agent it starts stays until stop_agents.
mkdir -p "$work/run"
run_exe() {  # HOME INPUT ARGS...
  local home=$1 input=$2
  shift 2
  (cd "$work/run" && GNUPGHOME=$(win "$work/w-$home") WINEPATH="$(win "$gpg_bin")" \
    timeout 120 wine "$exe" "$@" <"$input" >"$work/last.out" 2>&1)
}
run_linux() {  # HOME ARGS...: the Linux build on the Linux copy
  local home=$1
  shift
  (cd "$work/run" && GNUPGHOME=$work/l-$home timeout 120 "$linux_pgp" "$@" </dev/null >"$work/linux.out" 2>&1)
}
# What the user reads, with the Windows line ends, the homes' names and
# the separators in paths made the same.
shown() { tr -d '\r' <"$1" | sed -e "s#Z:\\\\[^ ']*\\\\w-#HOME-#g" -e "s#$work/l-#HOME-#g" -e 's#\\#/#g'; }
same_as_linux() { diff <(shown "$work/last.out") <(shown "$work/linux.out") >/dev/null; }
says() { tr -d '\r' <"$work/last.out" | grep -qF -- "$1"; }
text=$'A message from Windows,\nin two lines.\n'
printf '%s' "$text" >"$work/run/msg.txt"

# ---- -ea, -sea, clear-signing: Linux gpg reads what the Windows side wrote
run_exe alice /dev/null -ea msg.txt bob -o enc.asc
code=$?
decrypted_by_bob() {
  [ "$code" = 0 ] && lgpg "$work/l-bob" --status-fd 3 --decrypt "$work/run/$1" 3>"$work/status" 2>/dev/null >"$work/plain" &&
    [ "$(cat "$work/plain")" = "$(printf '%s' "$text")" ]
}
check "-ea: Linux gpg decrypts what sealkit-pgp.exe encrypted" decrypted_by_bob enc.asc

run_exe alice /dev/null -sea msg.txt bob -o signed.asc
code=$?
good_sig_from_alice() { grep -q "GOODSIG.*Alice" "$work/status" && grep -q "VALIDSIG $(cat "$work/alice.fpr")" "$work/status"; }
signed_by_alice() { decrypted_by_bob signed.asc && good_sig_from_alice; }
check "-sea: Linux gpg decrypts and finds Alice's good signature" signed_by_alice

run_exe alice /dev/null -sta +clearsig=on msg.txt
code=$?
clear_signed_ok() {
  [ "$code" = 0 ] && head -1 "$work/run/msg.asc" | grep -q "BEGIN PGP SIGNED MESSAGE" &&
    lgpg "$work/l-bob" --status-fd 3 --verify "$work/run/msg.asc" 3>"$work/status" 2>/dev/null && good_sig_from_alice
}
check "clear-sign: Linux gpg verifies Alice's signature" clear_signed_ok

# ---- decryption and verification of what Linux gpg wrote, as on Linux
lgpg "$work/l-bob" --armor --sign --encrypt -r alice@example.org -o "$work/run/to-alice.asc" "$work/run/msg.txt"
lgpg "$work/l-bob" --clearsign -o "$work/run/by-bob.asc" "$work/run/msg.txt"
sed 's/^in two lines\.$/in three lines./' "$work/run/by-bob.asc" >"$work/run/bad.asc"
lgpg "$work/l-dave" --clearsign -o "$work/run/by-dave.asc" "$work/run/msg.txt"
for case in "to-alice decrypt and a good signature" "by-bob verify, good" "bad verify, bad" \
            "by-dave verify, unknown signer"; do
  file=${case%% *}
  rm -f "$work/run/$file" "$work/run/$file.txt"
  run_exe alice /dev/null +batchmode "$file.asc" "$file.out"
  code=$?
  [ -f "$work/run/$file.out" ] && mv "$work/run/$file.out" "$work/run/$file.exe-out"
  run_linux alice +batchmode "$file.asc" "$file.out"
  linux_code=$?
  ends_alike() {
    [ "$code" = "$linux_code" ] && same_as_linux &&
      { [ ! -f "$work/run/$file.out" ] || cmp -s "$work/run/$file.out" "$work/run/$file.exe-out"; }
  }
  check "${case#* } (exit $code): as the Linux build" ends_alike
  rm -f "$work/run/$file.out" "$work/run/$file.exe-out"
done
run_exe alice /dev/null +batchmode to-alice.asc plain.txt
code=$?
is_text() { [ "$(cat "$1")" = "$(printf '%s' "$text")" ]; }
bobs_text() { [ "$code" = 0 ] && is_text "$work/run/plain.txt" && says 'Good signature from user "Bob'; }
check "decrypt: the text as Bob wrote it, and his signature good" bobs_text
run_exe alice /dev/null +batchmode bad.asc bad.out
code=$?
check "verify: a changed text is a bad signature (exit $code)" bash -c "[ $code != 0 ] && tr -d '\r' <'$work/last.out' | grep -qi 'bad signature'"

# ---- the pass phrase: asked for on the console, or standard input without one
lgpg "$work/l-alice" --armor --encrypt -r carol@example.org -o "$work/run/to-carol.asc" "$work/run/msg.txt"
printf "carol's phrase\n" >"$work/phrase"
run_exe carol "$work/phrase" to-carol.asc carol.txt
code=$?
carols_text() { [ "$code" = 0 ] && is_text "$work/run/carol.txt"; }
check "decrypt with Carol's pass phrase" carols_text
# A new agent, which has not kept the right phrase.
GNUPGHOME=$(win "$work/w-carol") timeout 60 wine "$gpg_bin/gpgconf.exe" --kill all </dev/null >/dev/null 2>&1
printf 'wrong\nwrong\nwrong\n' >"$work/phrase"
rm -f "$work/run/carol2.txt"
run_exe carol "$work/phrase" to-carol.asc carol2.txt
code=$?
check "a wrong pass phrase three times: no output, not 0 (exit $code)" \
  bash -c "[ $code != 0 ] && [ ! -e '$work/run/carol2.txt' ] && tr -d '\r' <'$work/last.out' | grep -q 'Bad pass phrase'"

# On wine's console (a pseudo-terminal, script's): the phrase is typed once
# the question shows, and what is typed is not shown.
phrase_at_console() {  # HOME MESSAGE OUTPUT PHRASE: the run's screen in console.log
  local home=$1 message=$2 output=$3 phrase=$4
  GNUPGHOME=$(win "$work/w-$home") timeout 60 wine "$gpg_bin/gpgconf.exe" --kill all </dev/null >/dev/null 2>&1
  rm -f "$work/keys" "$work/run/$output"
  mkfifo "$work/keys"
  (cd "$work/run" && GNUPGHOME=$(win "$work/w-$home") WINEPATH="$(win "$gpg_bin")" \
    timeout 120 script -qec "wine '$exe' $message $output" /dev/null <"$work/keys" >"$work/console.log" 2>&1) &
  local console_run=$!
  exec 4>"$work/keys"
  local asked=false
  for _ in $(seq 1200); do
    grep -q "Enter pass phrase:" "$work/console.log" 2>/dev/null && { asked=true; break; }
    kill -0 "$console_run" 2>/dev/null || break
    sleep 0.1
  done
  if $asked; then
    # Wine's console reads the terminal on a thread of its own; on a loaded
    # machine it may take the keys a moment after the question shows.
    sleep 0.5
    # A run that ended meanwhile fails the checks after it, not the script.
    (trap '' PIPE; printf '%s\r' "$phrase" >&4) 2>/dev/null || true
  else
    echo "phrase_at_console: no pass phrase question; the console showed:" >&2
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.log" | tr -d '\r' | tail -20 >&2
  fi
  wait $console_run
  exec 4>&-
  GNUPGHOME=$(win "$work/w-$home") timeout 60 wine "$gpg_bin/gpgconf.exe" --kill all </dev/null >/dev/null 2>&1
}
phrase_at_console carol to-carol.asc console.txt "carol's phrase"
# The console draws each character between cursor sequences.
on_screen() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.log" | tr -d '\r'; }
on_screen >"$work/last.out"
typed_unseen() { is_text "$work/run/console.txt" && on_screen | grep -q "Enter pass phrase:" && ! on_screen | grep -q "carol's"; }
check "the pass phrase from the console, not shown as typed" typed_unseen

# ---- names and files outside any one code page: a Linux home with José
# Müller (a pass phrase with umlauts) and Carol Ødegård
jose_phrase='grüße Ωμέγα'
make_named_key "$work/l-intl" "José Müller" jose@example.org "$jose_phrase"
make_named_key "$work/l-intl" "Carol Ødegård" odegard@example.org
GNUPGHOME=$work/l-intl gpgconf --kill all >/dev/null 2>&1
cp -a "$work/l-intl" "$work/w-intl"
run_exe intl /dev/null -kv Ødegård
code=$?
check "-kv Ødegård: found, the names in the redirected output in UTF-8 (exit $code)" \
  bash -c "[ $code = 0 ] && grep -qF 'Carol Ødegård <odegard@example.org>' '$work/last.out' && grep -qF '1 matching key found' '$work/last.out'"
# In wine's cmd the console takes the bytes a program writes in its code
# page (437): the names must reach it as UTF-16 to show as written.
(cd "$work/run" && GNUPGHOME=$(win "$work/w-intl") WINEPATH="$(win "$gpg_bin")" \
  timeout 120 script -qec "wine cmd /c '$(win "$exe")' -kv odegard@example.org" /dev/null </dev/null >"$work/console.log" 2>&1)
on_screen >"$work/last.out"
check "-kv in wine's cmd shows Carol Ødegård's name as written" grep -qF "Ødegård" "$work/last.out"
printf 'Ωmega text\n' >"$work/run/Ωmega.MSG"
rm -f "$work/run/Ωmega.asc"
run_exe intl /dev/null -ea Ωmega.MSG Ødegård müller
code=$?
decrypts_for_both() {
  [ "$code" = 0 ] && lgpg "$work/l-intl" --pinentry-mode loopback --passphrase "$jose_phrase" \
    --status-fd 3 --decrypt "$work/run/Ωmega.asc" 3>"$work/status" 2>/dev/null >"$work/plain" &&
    [ "$(cat "$work/plain")" = "Ωmega text" ] &&
    [ "$(grep -c ENC_TO "$work/status")" = 2 ] &&
    lgpg "$work/l-intl" --list-packets "$work/run/Ωmega.asc" 2>/dev/null | grep -qF 'name="\xce\xa9mega.MSG"'
}
check "-ea Ωmega.MSG to Ødegård and müller: Linux gpg decrypts it, named Ωmega.MSG" decrypts_for_both
# José's pass phrase, typed at the console, opens his key made by Linux gpg.
lgpg "$work/l-intl" --armor --encrypt --trust-model always -r jose@example.org \
  -o "$work/run/to-jose.asc" "$work/run/msg.txt"
phrase_at_console intl to-jose.asc jose.txt "$jose_phrase"
on_screen >"$work/last.out"
check "a pass phrase of umlauts and Greek typed at the console opens José's key" is_text "$work/run/jose.txt"
check "the console shows José Müller's name as written" grep -qF "José Müller" "$work/last.out"

# ---- the key commands; Linux gpg reads the home gpg.exe changed
# gpg.exe leaves its lock files (empty, locked while in use), which Linux
# gpg takes for broken ones: Linux gpg reads a copy without them.
in_linux_home() {
  rm -rf "$work/view"
  cp -a "$work/w-alice" "$work/view"
  rm -f "$work/view"/*.lock
  gpg --homedir "$work/view" --batch --with-colons --list-keys "$@" 2>/dev/null
  gpgconf --homedir "$work/view" --kill all >/dev/null 2>&1
}
cp "$work/dave.pub" "$work/run/dave.asc"
run_exe alice /dev/null +batchmode -ka dave.asc
code=$?
dave_added() { [ "$code" = 0 ] && in_linux_home dave@example.org | grep -q "^fpr:*$(cat "$work/dave.fpr")"; }
check "-ka: dave added, as Linux gpg sees the home" dave_added
run_exe alice /dev/null -kv
cp "$work/last.out" "$work/kv.exe"
rm -rf "$work/l-alice2"
cp -a "$work/w-alice" "$work/l-alice2"
rm -f "$work/l-alice2"/*.lock
(cd "$work/run" && GNUPGHOME=$work/l-alice2 "$linux_pgp" -kv </dev/null >"$work/linux.out" 2>&1)
check "-kv: the listing the Linux build gives" bash -c "diff <(tr -d '\r' <'$work/kv.exe' | sed 's#Z:.*w-alice.*#RING#') <(sed 's#$work/l-alice2.*#RING#' '$work/linux.out') >/dev/null && grep -q 'Dave' '$work/kv.exe'"
rm -f "$work/run/carol-key.asc"
run_exe alice /dev/null -kxa carol carol-key
code=$?
check "-kx: Linux gpg finds Carol's key in the file" bash -c "[ $code = 0 ] && gpg --batch --with-colons --import-options show-only --import '$work/run/carol-key.asc' 2>/dev/null | grep -q '^fpr:*$(cat "$work/carol.fpr")'"
printf 'y\n' >"$work/yes"
run_exe alice "$work/yes" -kd dave
code=$?
# The capital D among the key's capabilities (field 12) marks it disabled.
dave_disabled() { [ "$code" = 0 ] && in_linux_home dave@example.org | awk -F: '/^pub/{print $12}' | grep -q D; }
check "-kd: dave disabled, as Linux gpg sees it" dave_disabled
run_exe alice /dev/null +force -kr dave
code=$?
dave_removed() { [ "$code" = 0 ] && in_linux_home alice@example.org | grep -q '^pub' && ! in_linux_home dave@example.org | grep -q '^pub'; }
check "-kr: dave removed, as Linux gpg sees the home" dave_removed

# ---- PGP 2.x: one line that says GnuPG 1.4 cannot be used here
cp "$root/pgp/fixtures/pgp2/to-pat.asc" "$root/pgp/fixtures/pgp2/pat-public.asc" "$work/run/"
cp "$root/pgp/fixtures/pgp2/pubring.pgp" "$work/w-bob/pgp2-pubring.gpg"
cp "$root/pgp/fixtures/pgp2/secring.pgp" "$work/w-bob/pgp2-secring.gpg"
pgp2_line='PGP 2.x keys and messages need GnuPG 1.4, which sealkit-pgp cannot use on Windows'
run_exe bob /dev/null to-pat.asc
code=$?
check "a PGP 2.x message fails with one line (exit $code)" \
  bash -c "[ $code != 0 ] && [ ! -e '$work/run/to-pat' ] && [ \$(tr -d '\r' <'$work/last.out' | grep -c 'PGP 2.x') = 1 ] && grep -qF '$pgp2_line' '$work/last.out'"
run_exe alice /dev/null +batchmode -ka pat-public.asc
code=$?
check "a PGP 2.x key is refused with that line (exit $code)" bash -c "[ $code != 0 ] && grep -qF '$pgp2_line' '$work/last.out'"

# ---- the kept listing's keeper: a run in a home never listed leaves the
# next run a kept listing, made by a keeper that outlives the run and holds
# none of its handles; one keeper at a time in a home. The gpg.exe here
# logs each start and holds the keeper's listing while the file hold is
# there.
logging=$work/logging
mkdir -p "$logging/bin"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$logging/bin/gpg.exe" "$root/tests/win/logging_gpg.cc"
# The trust database up to date, as a home in use has it.
lgpg "$work/l-alice" --check-trustdb 2>/dev/null
GNUPGHOME=$work/l-alice gpgconf --kill all >/dev/null 2>&1
cp -a "$work/l-alice" "$work/w-kept"
rm -f "$work/w-kept"/sealkit-pgp-keys.cache*
kept=$work/w-kept/sealkit-pgp-keys.cache
starts=$logging/started
# -ea to bob into OUTPUT, standard output through a pipe, which ends when
# every holder of it has. (Standard error to a file: wine hands its own
# on to every process it starts.)
run_logged() {  # OUTPUT
  (cd "$work/run" && GNUPGHOME=$(win "$work/w-kept") WINEPATH="$(win "$logging/bin")" \
    SEALKIT_GPG_LOG=$(win "$starts") SEALKIT_GPG_HOLD=$(win "$logging/hold") \
    SEALKIT_REAL_GPG="$(win "$gpg_bin")\\gpg.exe" timeout 120 wine "$exe" -ea +force msg.txt bob -o "$1" \
    </dev/null 2>"$work/errors" | { timeout 60 cat; echo $? >"$work/reader"; } >"$work/last.out")
}
keepers() {  # this program's, among the processes wine runs
  local n=0 f keeper
  keeper="$(win "$exe") --keep-home-listing"
  for f in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' 2>/dev/null <"$f" | grep -qF -- "$keeper" && n=$((n + 1))
  done
  echo $n
}
listings_of_every_key() { cat "$starts" 2>/dev/null | grep -c -e ' --list-keys$'; }
: >"$logging/hold"
run_logged kept1.asc
code=$?
for _ in $(seq 600); do [ "$(listings_of_every_key)" -ge 1 ] && break; sleep 0.1; done
not_waited_for() { [ "$code" = 0 ] && [ "$(cat "$work/reader")" = 0 ] && [ "$(listings_of_every_key)" = 1 ] && [ ! -e "$kept" ] && [ "$(keepers)" = 1 ]; }
check "the run and its pipe end while its keeper still lists the keys" not_waited_for
run_logged kept2.asc
code=$?
one_keeper() { [ "$code" = 0 ] && [ "$(keepers)" = 1 ]; }
check "a run meanwhile starts no second keeper" one_keeper
rm -f "$logging/hold"
for _ in $(seq 600); do [ -e "$kept" ] && [ "$(keepers)" = 0 ] && break; sleep 0.1; done
: >"$starts"
run_logged kept3.asc
code=$?
encryption_alone() { [ "$code" = 0 ] && [ "$(wc -l <"$starts")" = 1 ] && grep -q -e '--encrypt' "$starts"; }
check "the next run takes the keeper's listing: one gpg start, the encryption" encryption_alone
# After a keyring change the listing is stale; the run that notices leaves
# a keeper, whose listing takes the old one's place.
GNUPGHOME=$(win "$work/w-kept") timeout 60 wine "$gpg_bin/gpg.exe" --batch --quiet --import "$(win "$work/dave.pub")" \
  </dev/null >/dev/null 2>&1
old_listing=$(stat -c %i "$kept")
run_logged kept4.asc
for _ in $(seq 600); do [ "$(stat -c %i "$kept")" != "$old_listing" ] && [ "$(keepers)" = 0 ] && break; sleep 0.1; done
: >"$starts"
run_logged kept5.asc
code=$?
check "after a change the keeper's new listing replaces the old one, and the next run takes it" encryption_alone

# ---- which gpg.exe runs, and how its end is told
fake=$work/fake
mkdir -p "$fake/bin"
cat >"$fake/fake_gpg.cc" <<'EOF'
// Ends as SEALKIT_FAKE_END says: "exit N" after a log line, "crash", or
// never ("hang"); "linger N" leaves a copy of itself behind for 30 s that
// holds every handle it was given (its pipes among them), then exits N.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
int main() {
  const char* how = std::getenv("SEALKIT_FAKE_END");
  if (how && std::strcmp(how, "crash") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (how && std::strcmp(how, "hang") == 0) Sleep(INFINITE);
  if (how && std::strcmp(how, "sleep") == 0) Sleep(30000);
  if (how && std::strncmp(how, "linger ", 7) == 0) {
    const int code = std::atoi(how + 7);
    SetEnvironmentVariableA("SEALKIT_FAKE_END", "sleep");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t line[] = L"lingerer";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) return 9;
    std::fputs("gpg: fake gpg says no\n", stderr);
    return code;
  }
  std::fputs("gpg: fake gpg says no\n", stderr);
  return how ? std::atoi(how + 5) : 0;
}
EOF
x86_64-w64-mingw32-g++-posix -O1 -static -o "$fake/bin/gpg.exe" "$fake/fake_gpg.cc"
run_fake() {  # PATH-FOLDER END ARGS...
  local folder=$1 end=$2
  shift 2
  (cd "$work/run" && GNUPGHOME=$(win "$work/w-alice") WINEPATH="$folder" SEALKIT_FAKE_END=$end \
    timeout 120 wine "$exe" "$@" </dev/null >"$work/last.out" 2>&1)
}
run_fake "$(win "$fake/bin")" "exit 2" -kv
check "gpg's exit code and last line are told" says "gpg ended with exit code 2: fake gpg says no"
run_fake "$(win "$fake/bin")" crash -kv
check "a crash is told as one" says "gpg ended abnormally (exception 0xC0000005)"
# A program gpg.exe leaves behind with its pipes does not hold up the run.
started=$SECONDS
run_fake "$(win "$fake/bin")" "linger 2" -kv
took=$((SECONDS - started))
check "gpg's end ends the run, though a program it left holds its pipes (${took} s)" \
  bash -c "[ $took -lt 20 ] && grep -qF 'gpg ended with exit code 2: fake gpg says no' '$work/last.out'"
# Killed, sealkit-pgp.exe takes its gpg.exe with it (the job object): both
# are found by their command lines among the processes wine runs.
process_with() {
  local f
  for f in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' 2>/dev/null <"$f" | grep -qF -- "$1"; then
      f=${f#/proc/}
      echo "${f%/cmdline}"
      return
    fi
  done
}
run_fake "$(win "$fake/bin")" hang -kv job-marker &
gpg_pid="" pgp_pid=""
for _ in $(seq 600); do
  gpg_pid=$(process_with "$(win "$fake/bin")\gpg.exe")
  pgp_pid=$(process_with "$(win "$exe") -kv job-marker")
  [ -n "$gpg_pid" ] && [ -n "$pgp_pid" ] && break
  sleep 0.1
done
gpg_ended_too() {
  [ -n "$gpg_pid" ] && [ -n "$pgp_pid" ] && kill -KILL "$pgp_pid" || return 1
  for _ in $(seq 600); do
    [ -e "/proc/$gpg_pid" ] || return 0
    sleep 0.1
  done
  return 1
}
check "gpg.exe ends when sealkit-pgp.exe is killed" gpg_ended_too
wait
cp "$fake/bin/gpg.exe" "$work/run/gpg.exe"
run_fake "" "exit 3" -kv
check "a gpg.exe in the current folder is never started" bash -c "! grep -q 'fake gpg' '$work/last.out' && grep -qF 'gpg.exe was not found along PATH nor in %ProgramFiles%\\GnuPG\\bin or %ProgramFiles(x86)%\\GnuPG\\bin' '$work/last.out'"
rm -f "$work/run/gpg.exe"
# Where GnuPG for Windows installs itself, in the prefix (wine sets
# %ProgramFiles% itself); made only when the prefix has none.
installed="$WINEPREFIX/drive_c/Program Files/GnuPG"
if [ ! -e "$installed" ]; then
  mkdir -p "$installed/bin"
  cp "$fake/bin/gpg.exe" "$installed/bin/gpg.exe"
  run_fake "" "exit 4" -kv
  rm -rf "$installed"
  check "without one on PATH, %ProgramFiles%\\GnuPG\\bin\\gpg.exe" says "gpg ended with exit code 4"
fi
installed="$WINEPREFIX/drive_c/Program Files (x86)/GnuPG"
if [ ! -e "$installed" ]; then
  mkdir -p "$installed/bin"
  cp "$fake/bin/gpg.exe" "$installed/bin/gpg.exe"
  run_fake "" "exit 5" -kv
  rm -rf "$installed"
  check "without one on PATH, %ProgramFiles(x86)%\\GnuPG\\bin\\gpg.exe" says "gpg ended with exit code 5"
fi

echo "wine sealkit-pgp tests: $passed of $((passed + failed)) passed"
[ "$failed" = 0 ]
