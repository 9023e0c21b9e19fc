// Keystroke decoding: from the bytes a terminal sends to the system's key
// codes. Pure, so that every terminal's sequences can be tested as data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class key_match {
  found,    // pending is one whole keystroke; code is its key code
  partial,  // pending may still grow into a keystroke: read more
  none,     // pending is no keystroke: its first byte is a key of its own
            // (code: that byte) and the bytes after it begin the next one
};

struct key_decoding {
  key_match match;
  int code;  // with found: 0 to 255
  // With found: how many bytes of pending the keystroke took. Fewer than
  // all only when an Escape broke a sequence off: that Escape begins the
  // next keystroke.
  std::size_t length = 0;
};

// Key codes for keys without a character.
inline constexpr int key_prefix_function = 0;    // function keys, Alt, unknown
inline constexpr int key_prefix_cursor = 224;    // cursor and editing block

// Decodes the bytes of one keystroke read so far, meant to be called after
// each byte until the answer is not partial (bytes beyond a whole keystroke
// are not looked at). A plain byte is its own code. An escape sequence of the
// cursor and editing block gives 224; any other sequence (function keys, Alt
// with a key, an unknown complete CSI or SS3 sequence, one broken off by a
// byte that belongs in none) gives 0; an Escape that breaks one off is not
// part of it but begins the next keystroke. The application keypad's keys
// give their characters. Modified cursor keys (Shift, Control) still give
// 224, with Alt they give 0. Escape followed by Escape is none: the first is the
// Escape key. With utf8, a multi-byte UTF-8 character is one keystroke whose
// code is its code page 437 byte (its lead byte when it has none), and a
// malformed one is none.
key_decoding decode_key(std::string_view pending, bool utf8);

// The code for a partial keystroke whose next byte did not come in time:
// Escape alone is 27, anything else 0.
int decode_key_timeout(std::string_view pending);

// Removes every escape sequence (as decode_key sees them, Alt with a key
// included) and every Escape from a typed line, so that keys without a
// character never leave letters in an answer; a sequence cut off by the end
// of the line goes too. An application keypad key leaves its printable
// character. Every other byte stays as typed.
std::string strip_key_sequences(std::string_view line);
