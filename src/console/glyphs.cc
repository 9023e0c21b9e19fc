#include "console/glyphs.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Unicode code points of bytes 128 to 255.
constexpr std::array<char32_t, 128> upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Look-alikes of bytes 128 to 255, sixteen to a line.
constexpr char ascii_half[] =
    "CueaaaaceeeiiiAA"   // 80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "EaAooouuyOUcLYPf"   // 90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aiounNao?--%%!<>"   // A0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "###|++++++|+++++"   // B0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "++++-++++++++=++"   // C0: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "+++++++++++#####"   // D0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    "aBGpSsutFTOd8fen"   // E0: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    "=+><||/~o..v^2# ";  // F0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
static_assert(sizeof ascii_half == 128 + 1);

// The name in upper case without '-' and '_', so that "utf-8", "UTF8" and
// "IBM-437" compare alike. ASCII's case alone: the names are ASCII, and the
// C library's case tables are one more page to fault in at the start.
std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != '_') out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// The UTF-8 form of each glyph of bytes 128 to 255 (all take two or three
// bytes), made once by the compiler.
struct utf8_glyph {
  char bytes[3];
  unsigned char size;
};

constexpr std::array<utf8_glyph, 128> utf8_upper_half = [] {
  std::array<utf8_glyph, 128> forms{};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const char32_t cp = upper_half[i];
    const auto last = static_cast<char>(0x80 | (cp & 0x3F));
    if (cp < 0x800) {
      forms[i] = {{static_cast<char>(0xC0 | (cp >> 6)), last, 0}, 2};
    } else {
      forms[i] = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), last},
                  3};
    }
  }
  return forms;
}();

// Where the run of bytes below 128 that starts at from ends: eight at a
// time while none of them has its high bit set.
std::size_t plain_run_end(std::string_view text, std::size_t from) {
  std::size_t end = from;
  for (std::uint64_t eight; end + 8 <= text.size(); end += 8) {
    std::memcpy(&eight, text.data() + end, 8);
    if (eight & 0x8080808080808080u) break;
  }
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
  return end;
}

// Appends text as UTF-8: each run of plain bytes whole, each run of glyphs
// gathered on the stack first. An append per glyph and a look at each
// plain byte were most of the start's own work before its first screen.
void append_utf8_of(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plain = plain_run_end(text, i);
    out.append(text.data() + i, plain - i);
    i = plain;
    char glyphs[96];
    std::size_t used = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80 &&
           used + 3 <= sizeof glyphs) {
      const utf8_glyph& g = utf8_upper_half[static_cast<unsigned char>(text[i]) - 0x80];
      std::memcpy(glyphs + used, g.bytes, 3);
      used += g.size;
      ++i;
    }
    out.append(glyphs, used);
  }
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  append_utf8_of(out, text);
  return out;
}

int cp437_from_unicode(char32_t code_point) {
  for (std::size_t i = 0; i < upper_half.size(); ++i)
    if (upper_half[i] == code_point) return static_cast<int>(i + 0x80);
  return -1;
}

output_form choose_output_form(const char* override, std::string_view codeset) {
  if (override != nullptr) {
    const std::string chosen = normalised(override);
    if (chosen == "UTF8") return output_form::utf8;
    if (chosen == "CP437") return output_form::cp437;
    if (chosen == "ASCII") return output_form::ascii;
  }
  const std::string set = normalised(codeset);
  // Plain ASCII is what the C and POSIX locales report (glibc's name for it
  // first); today's terminals behind them are UTF-8.
  if (set.empty() || set == "UTF8" || set == "ANSIX3.41968" || set == "ASCII" ||
      set == "USASCII" || set == "646")
    return output_form::utf8;
  if (set == "IBM437" || set == "IBM850" || set == "CP437" || set == "CP850")
    return output_form::cp437;
  return output_form::ascii;
}

std::string cp437_to_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) c = ascii_half[b - 0x80];
  }
  return out;
}

std::string cp437_in_form(std::string_view text, output_form form) {
  std::string out;
  append_in_form(out, text, form);
  return out;
}

void append_in_form(std::string& out, std::string_view text, output_form form) {
  switch (form) {
    case output_form::utf8: append_utf8_of(out, text); return;
    case output_form::ascii: out += cp437_to_ascii(text); return;
    case output_form::cp437: break;
  }
  out += text;
}
