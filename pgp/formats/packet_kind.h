// What binary OpenPGP data (a message without armour) holds, told by its
// first packet, so that a file is sent to the right gpg operation or
// refused before gpg is started.
#pragma once

#include <string_view>

enum class packet_kind {
  none,         // not OpenPGP data (or nothing at all)
  encrypted,    // an encrypted message
  signed_text,  // a signed message (one-pass signature first)
  other,        // compressed or literal data: gpg looks inside
  signature,    // a detached signature
  key,          // a public or secret key
};

// The kind of the data that starts with head (its first few dozen bytes
// are enough); marker packets, which carry nothing, are passed over.
packet_kind kind_of_packets(std::string_view head);

// Whether a packet stream may hold secret key material: true when any
// packet is a secret key or subkey, or when the stream cannot be walked to
// its end packet by packet (a length left open or cut short), since what
// follows cannot be told.
bool may_hold_secret_keys(std::string_view packets);
