#!/bin/sh
# Sets up throwaway GnuPG material for the demonstration in the sandbox
# folder $1, using the sealkit-pgp at $2:
#   $1/gnupg       Alice Demo's home (the user): her secret key, Bob's
#                  public key certified by her
#   $1/gnupg-bob   Bob Demo's home (the correspondent), to check what
#                  Alice sends him
#   $1/reply.txt   a reply quoting, behind " BD> ", a message from Bob
#                  signed and encrypted to Alice
# No key has a pass phrase. Prints the GNUPGHOME to use (Alice's home) as
# its only output line; the public keyring to configure is pubring.kbx in
# it, the home's own, so that a key added there is used to encrypt. A home
# path long enough to break gpg-agent's socket name is made under /tmp and
# linked from $1.
#
# Usage: scripts/demo_gnupg.sh SANDBOX PATH/TO/sealkit-pgp
set -eu

[ $# -eq 2 ] || { echo "usage: $0 SANDBOX SEALKIT-PGP" >&2; exit 2; }
sandbox=$1
pgp=$2
[ -x "$pgp" ] || { echo "demo_gnupg: no sealkit-pgp at '$pgp'" >&2; exit 1; }
pgp=$(cd "$(dirname "$pgp")" && pwd)/$(basename "$pgp")
mkdir -p "$sandbox"
sandbox=$(cd "$sandbox" && pwd)

# A home in $1, or under /tmp behind a link when $1 is long.
make_home() {
  wanted=$sandbox/$1
  rm -rf "$wanted"
  if [ ${#wanted} -gt 60 ]; then
    real=$(mktemp -d /tmp/g.XXXXXX)
    ln -s "$real" "$wanted"
  else
    mkdir -m 700 "$wanted"
    real=$wanted
  fi
  chmod 700 "$real"
  echo "$real"
}

alice_home=$(make_home gnupg)
bob_home=$(make_home gnupg-bob)

quiet() { "$@" >/dev/null 2>&1; }

new_key() {  # home, user ID
  quiet gpg --homedir "$1" --batch --passphrase '' --quick-gen-key "$2" ed25519 sign 0
  fpr=$(gpg --homedir "$1" --with-colons --list-keys "$2" 2>/dev/null |
        awk -F: '/^fpr/ { print $10; exit }')
  quiet gpg --homedir "$1" --batch --passphrase '' --quick-add-key "$fpr" cv25519 encr 0
  # One's own key is trusted fully; gpg does not always record that itself.
  echo "$fpr:6:" | quiet gpg --homedir "$1" --batch --import-ownertrust
  echo "$fpr"
}

alice_fpr=$(new_key "$alice_home" 'Alice Demo <alice@example.org>')
bob_fpr=$(new_key "$bob_home" 'Bob Demo <bob@example.org>')

work=$(mktemp -d /tmp/demo-gnupg.XXXXXX)
trap 'rm -rf "$work"' EXIT
gpg --homedir "$alice_home" --armor --export "$alice_fpr" > "$work/alice.asc" 2>/dev/null
gpg --homedir "$bob_home" --armor --export "$bob_fpr" > "$work/bob.asc" 2>/dev/null

# Each knows and has certified the other, so no trust question comes up.
quiet gpg --homedir "$alice_home" --batch --import "$work/bob.asc"
quiet gpg --homedir "$alice_home" --batch --yes --quick-lsign-key "$bob_fpr"
quiet gpg --homedir "$bob_home" --batch --import "$work/alice.asc"
quiet gpg --homedir "$bob_home" --batch --yes --quick-lsign-key "$alice_fpr"
quiet gpg --homedir "$alice_home" --batch --check-trustdb
quiet gpg --homedir "$bob_home" --batch --check-trustdb

# Bob's message to Alice, signed and encrypted with his home.
cat > "$work/message" <<'TEXT'
Hi Alice,

the keys work. Shall we meet on Friday at ten?

Bob
TEXT
(cd "$work" && GNUPGHOME=$bob_home quiet "$pgp" -sea +force message -o message alice)
grep -q -- '-----BEGIN PGP MESSAGE-----' "$work/message" ||
  { echo "demo_gnupg: Bob's message was not encrypted" >&2; exit 1; }

{
  echo "Bob Demo wrote:"
  sed 's/^/ BD> /' "$work/message"
  echo ""
  echo "Let me read that first."
} > "$sandbox/reply.txt"

for home in "$alice_home" "$bob_home"; do quiet gpgconf --homedir "$home" --kill all || true; done
echo "$alice_home"
