// Finding the armoured PGP blocks in a message, also inside quoted reply
// text, and putting a block's text back where the block stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/armour_check.h"
#include "platform/result.h"
#include "sealkit_common.h"

enum class armour_status {
  copied,    // a header was found; the block is in the armour file
  no_block,  // no such block in the message; the armour file was not left behind
};

// Where a block copied by extract_readable_block stands in the message's
// bytes, so that write_with_block_replaced can pass over it without reading
// it again: from the start of its header chunk to just after its last line
// (at a Ctrl-Z that ends the text within the block, the Ctrl-Z's offset), in
// bytes, whatever the line ends. Known only where the message did not change
// while it was read; identity is then file_identity's line for it, else
// empty.
struct block_place {
  std::uint64_t header_at = 0;
  std::uint64_t end_at = 0;
  std::string identity;
};

struct armour_found {
  armour_status status;
  armour_kind kind = armour_kind::message;  // the block's, when copied
  std::size_t lines = 0;  // in the armour file, when copied
  block_place place;  // when copied
};

// How every function here reads a message:
//
// The message is read as a text file (LF, CR LF and CR alone are each one
// line end, a Ctrl-Z byte ends it) in chunks of at most 79 characters. A
// header is a chunk holding "-----BEGIN PGP MESSAGE-----" (or a part of a
// multi-part message, "-----BEGIN PGP MESSAGE, PART 01/02-----"),
// "-----BEGIN PGP SIGNED MESSAGE-----" or
// "-----BEGIN PGP PUBLIC KEY BLOCK-----" with nothing but blanks and tabs
// after it in that chunk. The quote prefix is what stands before the header
// in that chunk. A line of the block that begins with the prefix loses it; a
// line that is the prefix without its trailing blanks and tabs becomes an
// empty line; any other line is copied whole. Only the start of a line is
// looked at, so the later chunks of a long line are never cut.
//
// After a BEGIN line of a block whose body is base64 (a message or a part of
// one, a public key block, the signature of a clear-signed text), the
// "Key: value" armour headers, and then a blank line, are expected: when a
// base64 line comes where the blank line should be (a reader that drops
// empty quoted lines took it), the blank line is written in front of it.
//
// A block ends with its END line once the prefix is cut, as gpg and
// sealkit-pgp take it (common/armour_lines.h: a line that starts
// "-----END ", whatever follows; for a clear-signed text only after its
// signature's BEGIN line; for a part the END line of the last part), or at
// the end of the message when there is none. Blocks are found one after
// the other: a header inside a block is part of that block.

// Copies the first block of any kind, and the rest of the message after it,
// into a new armour file (created afresh, mode 0600, never through a
// symbolic link); writes nothing to the screen (callers clear it).
//
// A failure says what could not be done: "cannot read <message_path>: ..."
// or "cannot write <armour_path>: ...". On a failure or no_block no armour
// file is left: neither a new one nor one that stood under that name before.
platform::result<armour_found> extract_armour(const std::string& message_path,
                             const std::string& armour_path = armour_file);

// The whole message copied byte for byte, as it stands, in the same pass
// that extracts a block from it (a guard's copy, so that the message is
// read once for both): fd is written to; why is set to the system's
// reason when a write to it failed, which fails the extraction too.
struct message_copy {
  int fd = -1;
  std::string why;
};

// As extract_armour, but copies one block alone, from its header to its END
// line: the block numbered index (from 0, in the order they stand) among
// those PGP can decrypt or check, encrypted messages and clear-signed texts.
// Public key blocks are passed over and not counted. no_block when the
// message holds no block of that number. With copy, the whole message also
// goes to copy->fd (when the extraction succeeds, or finds no block).
platform::result<armour_found> extract_readable_block(const std::string& message_path,
                                                      const std::string& armour_path,
                                                      std::size_t index,
                                                      message_copy* copy = nullptr);

enum class rewrite_status {
  written,   // out holds the message with the block's text in its place
  no_block,  // the message holds no such block (it changed)
  no_text,   // the text file is empty: nothing was written to out
};

// What write_with_block_replaced's failures call the text file and out:
// "cannot read <text>: ..." and "cannot write <out>: ..." (the message is
// its path: "cannot read <message_path>: ...").
struct rewrite_names {
  std::string text;
  std::string out;
};

// Writes the message to out with the block that extract_readable_block
// numbers index replaced by the text of text_path, read as a text file. The
// text before and after the block goes across as read; every line of the
// text is given the block's quote prefix (an empty line the prefix without
// its trailing blanks and tabs), so that it reads as the quote it replaces,
// and a line end is added after its last line when text follows the block.
// Every line is written ending in line_end (text_line_end() for the
// platform's), whatever ends it had. The bytes from the first Ctrl-Z on,
// which no reader takes for text, go across as they are. With the place
// the extraction found (known), a block whose header still stands there in
// a message unchanged since is passed over unread, to the same effect;
// no_block when the message changes while it is read then.
platform::result<rewrite_status> write_with_block_replaced(const std::string& message_path,
                                                           std::size_t index,
                                                           const std::string& text_path, int out,
                                                           const rewrite_names& names,
                                                           std::string_view line_end = "\n",
                                                           const block_place* known = nullptr);

// Where an armour header, as the readers here recognise it, starts in one
// chunk (its line end included), or std::string_view::npos when the chunk
// holds none. What stands before it is the quote prefix.
std::size_t find_armour_header(std::string_view chunk);
