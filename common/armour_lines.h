// The lines of ASCII armour as both programs read and write them: the one
// place where a BEGIN or END line, an armour header, a base64 or checksum
// line, or the blank line that must follow the headers is recognised or
// spelled. The front end and the PGP command each call it for every such
// decision, so a block ends at the same line for both.
//
// Every function takes one line as it was read, with or without its line
// end; the line end (LF, CR LF or CR) and trailing blanks and tabs are not
// part of the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace armour_lines {

// What a BEGIN or END line names. Each program acts on the labels it knows:
// the front end on the first four and the signature, the PGP command on
// any label (other: its text alone says what it is).
enum class label {
  none,            // not such a line
  message,         // "MESSAGE"
  message_part,    // "MESSAGE, PART 01/02" (or "MESSAGE, PART 01")
  signed_message,  // "SIGNED MESSAGE"
  public_key,      // "PUBLIC KEY BLOCK"
  signature,       // "SIGNATURE"
  other,           // any other label text
};

struct armour_line {
  label is = label::none;
  std::string_view text;   // the label as written, e.g. "PUBLIC KEY BLOCK"
  unsigned long part = 0;  // message_part's number
  unsigned long parts = 0; // and count, 0 when the part does not say
  explicit operator bool() const { return is != label::none; }
};

// A line longer than this is judged by its start alone: it can be no armour
// line but an END line (which is told by its start), and it ends the armour
// headers.
inline constexpr std::size_t longest_line = 512;

inline constexpr std::string_view begin_lead = "-----BEGIN PGP ";
inline constexpr std::string_view end_lead = "-----END PGP ";
inline constexpr std::string_view dashes = "-----";

// The line without its line end and trailing blanks and tabs.
std::string_view trim_line(std::string_view line);

// The label of a text such as "MESSAGE" or "MESSAGE, PART 01/02".
armour_line read_label(std::string_view text);

// A BEGIN line as gpg takes one: "-----BEGIN PGP ", a label, five dashes,
// then nothing but blanks and tabs. Extra dashes or text after them make it
// no BEGIN line.
armour_line begin_line(std::string_view line);

// An END line as gpg's reader takes one: gpg stops reading the body at the
// line that starts with "-----END " and reads nothing of it beyond that, so
// extra dashes, trailing blanks and trailing text all still end the block.
// The label is read from the text up to the first five dashes after
// "-----END PGP " (none when it cannot be read); only a multi-part message
// asks which part's END line it is.
bool is_end_line(std::string_view line);
armour_line end_line(std::string_view line);

// Whether a BEGIN line of this label is followed by armour headers and
// base64 (all but a clear-signed text's).
bool has_base64_body(const armour_line& begin);

// Whether an END line ends the block that opened with begin: any END line
// ends a block, but a multi-part message ends only at the END line of its
// last part, and one whose parts do not say how many runs to the end.
bool closes(const armour_line& begin, const armour_line& end);

// "Version: 2.6.2", "Comment: ...": a word, a colon and a blank (or the
// line's end, where a reader took the blank of an empty value).
bool is_header_line(std::string_view line);

// A line of nothing but base64 characters (padding included).
bool is_base64_line(std::string_view line);

// The checksum line: '=' and four base64 characters.
bool is_checksum_line(std::string_view line);

// One block's lines after its BEGIN line, up to its END line: the one rule
// for where a block ends and for the blank line that ends its armour
// headers.
//
// A clear-signed text ends only with an END line after its signature's
// BEGIN line (dash escaping keeps the signed text from holding armour
// lines). Right after a BEGIN line of a base64 body come "Key: value"
// headers and a blank line; when a base64 line comes where the blank line
// should be (a reader that drops empty quoted lines took it), the blank
// line is missing and is to be put back in front of it.
class block_watch {
 public:
  // parts_as_one: a multi-part message is one block up to its last part's
  // END line (the front end's view), else each part is a block by itself.
  explicit block_watch(const armour_line& begin, bool parts_as_one = true);

  // While true, every line must be given to line(), whole.
  bool in_headers() const { return in_headers_; }
  // A line too long to be seen whole, by its start: it ends the headers,
  // and it is no armour line but that it may be the END line (which is
  // told by its start).
  bool long_line_ends_block(std::string_view start);

  // In the text of a clear-signed message, before its signature.
  bool in_signed_text() const { return !in_signature_; }

  struct verdict {
    bool blank_missing = false;  // the blank line is missing before it
    bool ends_block = false;     // it is the block's END line
  };
  // The next line of the block (its quote prefix cut).
  verdict line(std::string_view line);

 private:
  armour_line begin_;
  bool in_signature_ = true;  // END lines count (a clear-signed text: once signed)
  bool in_headers_ = false;
};

// The lines as written: "-----BEGIN PGP <label>-----" and its END line,
// without line end.
std::string begin_text(std::string_view label_text);
std::string end_text(std::string_view label_text);

}  // namespace armour_lines
