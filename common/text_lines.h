// Text lines as both programs read them: LF, CR LF and CR alone each end
// a line (FidoNet mail ends its lines with CR alone, and a text edited in
// several places may mix all three), and for the front end's text reads a
// Ctrl-Z byte ends the file. The one place that says where a line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Ends a text file, as on the console platform the texts come from.
inline constexpr char ctrl_z = 0x1A;

// Turns the raw bytes of a text file into text, one piece after another as
// they are read: LF, CR LF and CR alone each become one '\n' (FidoNet
// message bodies end their lines with CR alone, and a file may mix all
// three), and a Ctrl-Z byte ends the file. Any other byte, NUL included,
// stays as it is. Both text readers use it, so every line end SEALKIT reads
// is read the same way.
class line_end_decoder {
 public:
  // Decodes n bytes in place (text is never longer than its bytes) and
  // returns the length of the text. A CR LF split between two pieces is one
  // line end. Once a Ctrl-Z has been met, ended() is true and every later
  // piece gives no text. With dropped, each byte left out of the text
  // before the Ctrl-Z (the LF of a CR LF) is recorded there, appended as the
  // index in this piece's text of the character that followed it (the
  // text's length when none did), so that a reader can tell where in the
  // file any character of its text stood; n must then fit in 32 bits.
  std::size_t decode(char* bytes, std::size_t n, std::vector<std::uint32_t>* dropped = nullptr);
  bool ended() const { return ended_; }

 private:
  bool after_cr_ = false;  // the last piece ended with a CR
  bool ended_ = false;
};

// One line of a text held in memory: its text, and its line end ("\n",
// "\r\n", "\r", or empty for a last line without one).
struct text_line {
  std::string_view text;
  std::string_view end;
};
// The line that starts at offset at (before the text's end).
text_line line_at(std::string_view input, std::size_t at);

// The first CR or LF from p on, before end; nullptr when there is none.
inline const char* line_end_in(const char* p, const char* end) {
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const char* cr =
      static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>((nl ? nl : end) - p)));
  return cr ? cr : nl;
}

// Just after the line end that starts at e (a CR or an LF, before end).
inline const char* after_line_end(const char* e, const char* end) {
  return e + (*e == '\r' && e + 1 < end && e[1] == '\n' ? 2 : 1);
}

