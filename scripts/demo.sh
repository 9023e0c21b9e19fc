#!/usr/bin/env bash
# Sets everything up and starts SEALKIT on a demo reply in a sandbox folder
# (/tmp/sealkit-demo-UID): its own copy of the program, PGP command and
# configuration, a throwaway GnuPG home with the keys "Alice Demo" (you) and
# "Bob Demo", and a reply quoting a message from Bob encrypted to Alice.
# Before and after the run it prints what to press; at the end it decrypts
# the reply with Bob's own throwaway home, showing the command it uses.
# The sandbox path is short, because configured paths hold at most 59
# characters.
#
# Usage: scripts/demo.sh [--check] [--built DIR] [--sandbox DIR]
#   --check        set up, build and make the sandbox as for the demo, then
#                  exit 0 without starting SEALKIT (the test command's check
#                  that the demo works on this machine)
#   --built DIR    use DIR/sealkit and DIR/sealkit-pgp; install and build
#                  nothing
#   --sandbox DIR  the sandbox folder instead of /tmp/sealkit-demo-UID; one
#                  that exists is replaced only when an earlier demo made it
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [--check] [--built DIR] [--sandbox DIR]" >&2; exit 2; }
check=""
built=""
default_sandbox=/tmp/sealkit-demo-$(id -u)
sandbox=$default_sandbox
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1; shift ;;
    --built) [ $# -ge 2 ] || usage; built=$2; shift 2 ;;
    --sandbox) [ $# -ge 2 ] || usage; sandbox=$2; shift 2 ;;
    *) usage ;;
  esac
done

# Without any locale setting SEALKIT and the editor would assume a plain
# ASCII terminal; every terminal today is UTF-8.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
  export LANG=C.UTF-8
fi

# SEALKIT starts the editor as one program, found on PATH: an EDITOR that
# cannot be started so (a program not installed, a command with arguments)
# would only show as an error when D opens it.
editor=${EDITOR:-}
refused_editor=""
if [ -n "$editor" ] && ! type -P -- "$editor" >/dev/null; then
  refused_editor=$editor
  editor=""
fi
if [ -z "$built" ]; then
  extra=()
  if [ -z "$editor" ] && ! command -v nano >/dev/null && ! command -v vi >/dev/null; then
    extra=(nano)
  fi
  bash scripts/install-deps.sh --demo "${extra[@]}"
  # A folder of its own: the build folders that the README's other commands
  # make with another generator stay usable beside it.
  cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-demo -j"$(nproc 2>/dev/null || echo 2)" --target sealkit sealkit-pgp
  built=build-demo
fi
for program in sealkit sealkit-pgp; do
  [ -x "$built/$program" ] || { echo "demo: no $program in $built" >&2; exit 1; }
done
if [ -z "$editor" ]; then
  if type -P nano >/dev/null; then editor=nano
  elif type -P vi >/dev/null; then editor=vi
  else echo "demo: no editor: set EDITOR, or install nano" >&2; exit 1
  fi
  [ -z "$refused_editor" ] ||
    echo "demo: EDITOR=$refused_editor cannot be started as a program; the demo uses $editor instead."
fi
case $(basename "$editor") in
  nano) leave="Ctrl-O, Enter, Ctrl-X" ;;
  vi|vim|vim.tiny|vim.basic|nvi) leave="Escape, then :wq and Enter" ;;
  *) leave="save and leave the editor" ;;
esac

stop_agents() {
  for h in "$sandbox"/gnupg "$sandbox"/gnupg-bob; do
    [ -e "$h" ] && gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true
  done
}

# A folder left by an earlier demo is replaced (the default name is the
# demo's own, also from versions that left no mark); anything else is not
# touched.
if [ -e "$sandbox" ] || [ -L "$sandbox" ]; then
  [ "$sandbox" = "$default_sandbox" ] || [ -f "$sandbox/.sealkit-demo" ] ||
    { echo "demo: $sandbox exists and is not a demo sandbox; not touching it" >&2; exit 1; }
  stop_agents
  rm -rf "$sandbox"
fi
mkdir -m 700 "$sandbox"
sandbox=$(cd "$sandbox" && pwd)
touch "$sandbox/.sealkit-demo"
trap stop_agents EXIT
cp "$built/sealkit" "$built/sealkit-pgp" "$sandbox/"

gnupg_home=$(sh scripts/demo_gnupg.sh "$sandbox" "$sandbox/sealkit-pgp" | tail -n 1)
bob_home=$sandbox/gnupg-bob
reply=$sandbox/reply.txt
# The home's own keyring: a key that A adds there is one that E and S use.
keyring=$gnupg_home/pubring.kbx
[ -f "$keyring" ] || { echo "demo: the GnuPG home has no $keyring" >&2; exit 1; }
for line in "$editor" "$sandbox/sealkit-pgp" "$keyring"; do
  [ ${#line} -le 59 ] ||
    { echo "demo: '$line' is longer than the 59 characters a configured path holds" >&2; exit 1; }
done
printf '%s\n' "$editor" "NOS" "$sandbox/sealkit-pgp" "$keyring" > "$sandbox/sealkit.cfg"
decrypt=(gpg --homedir "$bob_home" --decrypt "$reply")
# Two lines, so the command fits the 80 columns it is shown in.
shown_command=$(printf '  %q %q %q \\\n      %q %q' "${decrypt[@]}")

if [ -n "$check" ]; then
  echo "demo check: built $built/sealkit and $built/sealkit-pgp; the sandbox $sandbox"
  echo "holds the reply from Bob, the configuration for $editor and Alice's home"
  echo "GNUPGHOME=$gnupg_home. SEALKIT is not started."
  exit 0
fi

what_to_press() {
  cat <<MSG
  Y    at the first question: use SEALKIT (any other key opens the editor)
  2    pausing on: press a key at "PRESS ANY KEY TO CONTINUE"; from then
       on each command's screen, PGP's output too, stays until a key
  D    decrypts Bob's message quoted in the reply and opens $editor:
       write your answer below Bob's text, then $leave
  E    encrypts the reply for Bob: type  bob  and Enter at "USER ID:"
  Q    adds the tagline and ends
MSG
}

cat <<MSG
SEALKIT demo in $sandbox
  You are Alice Demo: GNUPGHOME=$gnupg_home (no pass phrase).
  The reply $reply quotes a message from Bob
  encrypted to you.
Keys, in the order to press them (2 when you want to read PGP's output):
$(what_to_press)
MSG
read -r -p "Press Enter to start. " _ || true

status=0
# A per-user configuration file would be read before the sandbox's own:
# point the per-user folder into the sandbox, where there is none.
(cd "$sandbox" && GNUPGHOME=$gnupg_home XDG_CONFIG_HOME=$sandbox/config ./sealkit "$reply") ||
  status=$?

cat <<MSG

SEALKIT ended with exit status $status. The keys of this demo were:
$(what_to_press)
MSG
if [ ! -f "$reply" ]; then
  echo "The reply $reply is gone (K wipes it), so Bob has nothing to read."
  exit "$status"
fi
# At a line's start: Bob's quoted message does not count.
if ! grep -q -- '^-----BEGIN PGP MESSAGE-----' "$reply"; then
  echo "The reply $reply holds no PGP message: without E it would go to Bob"
  echo "in the clear. Run the demo again and press E before Q."
  exit "$status"
fi
echo "Bob reads the reply with his own throwaway home:"
echo "$shown_command"
echo ""
decrypted=0
"${decrypt[@]}" || decrypted=$?
echo ""
if [ "$decrypted" -ne 0 ]; then
  echo "demo: Bob's home could not decrypt the reply (gpg exit status $decrypted)" >&2
  exit 1
fi
exit "$status"
