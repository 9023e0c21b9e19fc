// Whether a file that PGP wrote holds the whole armoured block it should.
#pragma once

#include <string>
#include <string_view>

enum class armour_kind {
  message,         // "-----BEGIN PGP MESSAGE-----" to its END line
  signed_message,  // "-----BEGIN PGP SIGNED MESSAGE-----" to "-----END PGP SIGNATURE-----"
  public_key,      // "-----BEGIN PGP PUBLIC KEY BLOCK-----" to its END line
};

// True when the text holds a line that is the kind's BEGIN line and, after
// it, its END line (a clear-signed text also the signature's BEGIN line
// between them). Lines are compared whole, trailing blanks and tabs not
// counted; LF, CR LF and CR alone each end a line.
bool holds_armour_block(std::string_view text, armour_kind kind);

// The same for a file, read a piece at a time; false when it cannot be read.
bool file_holds_armour_block(const std::string& path, armour_kind kind);
