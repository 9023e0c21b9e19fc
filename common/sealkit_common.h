// What the menu program and its PGP command must agree on: the statuses
// with which PGP says "written, but with something to know", and the names
// of the menu's work files. Both programs include this one header, so
// neither can drift from the other.
#pragma once

// Decrypt statuses that still wrote the text. 30: the signature is bad or
// could not be checked. 32: nothing protected the text from being changed
// on the way.
inline constexpr int status_signature_unchecked = 30;
inline constexpr int status_not_integrity_protected = 32;
// Nothing was decrypted, above all when none of the user's keys opens the
// block: a reply may quote messages for others.
inline constexpr int status_not_decrypted = 31;

// The menu's work files, in the current folder under these fixed names.
inline constexpr const char* armour_file = "sealkit.tmp";       // a block taken out of the message
inline constexpr const char* clearsign_input = "pgptemp.txt";   // the message to clear-sign
inline constexpr const char* clearsign_output = "pgptemp.asc";  // its clear-signed form
inline constexpr const char* export_base = "tmpring";           // what PGP is told to export to
inline constexpr const char* export_file = "tmpring.asc";       // what it then writes
