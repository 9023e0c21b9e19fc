// The start-up box and the menu in each output form: UTF-8 glyphs (also
// with no locale or the C locale), raw code page 437, and ASCII look-alikes.
#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Placeholders for the frame glyphs in the pictures below; no screen text
// holds a control character.
constexpr char d_tl = 1, d_tr = 2, d_bl = 3, d_br = 4, d_h = 5, d_v = 6;  // double-line frame
constexpr char s_tl = 7, s_tr = 8, s_bl = 9, s_br = 10, s_h = 11, s_v = 12;  // single-line frame
constexpr char shade = 13;

struct glyph_set {
  const char* by_placeholder[shade + 1];
};

// What the terminal shows for each placeholder. Code page 437 bytes on a
// terminal that shows code page 437 look as their UTF-8 forms do.
const glyph_set box_glyphs = {{"", "╔", "╗", "╚", "╝", "═", "║", "┌", "┐", "└", "┘", "─", "│", "▓"}};
const glyph_set ascii_glyphs = {{"", "+", "+", "+", "+", "=", "|", "+", "+", "+", "+", "-", "|", "#"}};

// Rows 1 to 25 of 80 cells, blank but for what is placed.
class picture {
 public:
  picture() : rows_(26, std::string(80, ' ')) {}
  void at(int row, int col, std::string_view text) { rows_[row].replace(col - 1, text.size(), text); }
  static std::string run(char c, int n) { return std::string(n, c); }

  // The cells that differ from the screen, with a dump; "" when none.
  std::string differences(const screen_session& s, const glyph_set& g) const {
    std::string out;
    int count = 0;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const char c = rows_[row][col - 1];
        const std::string want = c <= shade ? g.by_placeholder[int(c)] : std::string(1, c);
        const std::string got = s.glyph(row, col);
        if (got != want && count++ < 20)
          out += "row " + std::to_string(row) + ", column " + std::to_string(col) + ": \"" + got +
                 "\", want \"" + want + "\"\n";
      }
    }
    if (count > 0) out += s.dump();
    return out;
  }

 private:
  std::vector<std::string> rows_;
};

picture confirm_box() {
  picture p;
  p.at(10, 26, std::string(1, s_tl) + picture::run(s_h, 25) + s_tr);
  p.at(11, 26, std::string(1, s_v) + " " + std::string(confirm_text) + s_v);
  p.at(12, 26, std::string(1, s_bl) + picture::run(s_h, 25) + s_br);
  return p;
}

picture menu_panel() {
  picture p;
  p.at(2, 1, std::string(1, d_tl) + picture::run(d_h, 78) + d_tr);
  for (int row = 3; row <= 20; ++row) p.at(row, 1, std::string(1, d_v) + picture::run(shade, 78) + d_v);
  p.at(21, 1, std::string(1, d_bl) + picture::run(d_h, 78) + d_br);

  p.at(4, 6, std::string(1, d_tl) + picture::run(d_h, 25) + "SEALKIT FUNCTIONS" + picture::run(d_h, 26) + d_tr);
  const char* items[][2] = {
      {"Message Editor", "Check Spelling"},
      {"Decrypt/Reply to a Message", "Encrypt a Message"},
      {"Sign & Encrypt Message", "List/Remove Public Keys"},
      {"Add a Public Key to PUBRING.PGP", "Quit & Save Message"},
      {"Post a Public Key from PUBRING.PGP", "Kill Message & Exit"},
      {"1 Sign a Message", "2 Screen Pausing: OFF"},
  };
  for (int i = 0; i < 6; ++i) {
    p.at(5 + i, 6, std::string(1, d_v) + std::string(68, ' ') + d_v);
    p.at(5 + i, 7, items[i][0]);
    p.at(5 + i, 52, items[i][1]);
  }
  p.at(11, 6, std::string(1, d_bl) + picture::run(d_h, 68) + d_br);

  p.at(14, 24, std::string(1, s_tl) + picture::run(s_h, 30) + s_tr);
  for (int row = 15; row <= 18; ++row) p.at(row, 24, std::string(1, s_v) + std::string(30, ' ') + s_v);
  p.at(15, 35, "SEAL KIT/2");
  p.at(16, 25, "The PGP Interface for Bluewave");
  p.at(17, 35, "Version 2.5");
  p.at(19, 24, std::string(1, s_bl) + picture::run(s_h, 30) + s_br);
  return p;
}

enum class sent { utf8, cp437, ascii };

struct charset_case {
  const char* name;
  // Sets the program's environment; a reason to skip when it cannot.
  std::function<std::string(screen_session&)> set_up;
  sent bytes;  // what the raw output must consist of
};

// A locale of that character set, compiled into the test's folder (the
// machine need not have it) and set for the program.
std::string compiled_locale(screen_session& s, const std::string& charset) {
  const std::string name = "en_US." + charset;
  const std::string command = "mkdir -p '" + s.path("locales") + "' && localedef -i en_US -f " +
                              charset + " '" + s.path("locales/" + name) + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    return "localedef cannot make " + name + " (Debian package locales)";
  s.set_env("LOCPATH", s.path("locales"));
  s.set_locale(name);
  return "";
}

void PrintTo(const charset_case& c, std::ostream* os) { *os << c.name; }

// The bytes on the wire are what the form says: UTF-8 glyphs and no raw
// frame byte, raw code page 437 and no UTF-8, or nothing above 127.
testing::AssertionResult sent_as(const std::string& output, sent form) {
  switch (form) {
    case sent::utf8:
      if (output.find("╔═") == std::string::npos || output.find('\xC9') != std::string::npos)
        return testing::AssertionFailure() << "not the UTF-8 glyphs";
      break;
    case sent::cp437:
      if (output.find("\xC9\xCD\xCD") == std::string::npos || output.find('\xE2') != std::string::npos)
        return testing::AssertionFailure() << "not raw code page 437";
      break;
    case sent::ascii:
      for (unsigned char c : output)
        if (c >= 0x80) return testing::AssertionFailure() << "byte " << int(c) << " in ASCII output";
      break;
  }
  return testing::AssertionSuccess();
}

class Charset : public testing::TestWithParam<charset_case> {};

TEST_P(Charset, StartUpBoxAndMenuCellByCell) {
  const charset_case& c = GetParam();
  screen_session s;
  write_standard_folder(s);
  if (std::string why = c.set_up(s); !why.empty()) GTEST_SKIP() << why;
  const glyph_set& g = c.bytes == sent::ascii ? ascii_glyphs : box_glyphs;

  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  EXPECT_EQ(confirm_box().differences(s, g), "");
  EXPECT_EQ(s.cursor_row(), 21);

  ASSERT_TRUE(s.wait_for_key_read());
  const std::size_t mark = s.output_size();
  s.type("y");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_quiet(100));
  // The panel covers the box; rows 1 and 22 to 25 stay blank.
  EXPECT_EQ(menu_panel().differences(s, g), "");
  EXPECT_TRUE(sent_as(s.output(), c.bytes));

  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string("\0", 1));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

// The terminal stays a UTF-8 one unless set_locale says otherwise: a C
// locale is set by hand so that the terminal still decodes UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Forms, Charset,
    testing::Values(
        charset_case{"NoLocale",
                     [](screen_session& s) {
                       s.unset_env("LANG");
                       s.unset_env("LC_ALL");
                       return std::string();
                     },
                     sent::utf8},
        charset_case{"CUtf8", [](screen_session& s) {
                       s.set_locale("C.UTF-8");
                       return std::string();
                     }, sent::utf8},
        charset_case{"CLocale",
                     [](screen_session& s) {
                       s.set_env("LANG", "C");
                       s.set_env("LC_ALL", "C");
                       return std::string();
                     },
                     sent::utf8},
        charset_case{"Cp437ByVariable",
                     [](screen_session& s) {
                       s.set_locale("C");  // a terminal that shows code page 437
                       s.set_env("SEALKIT_CHARSET", "cp437");
                       return std::string();
                     },
                     sent::cp437},
        charset_case{"AsciiByVariable",
                     [](screen_session& s) {
                       s.set_env("SEALKIT_CHARSET", "ascii");
                       return std::string();
                     },
                     sent::ascii},
        charset_case{"Cp437Locale",
                     [](screen_session& s) { return compiled_locale(s, "IBM437"); },
                     sent::cp437},
        charset_case{"Cp850Locale",
                     [](screen_session& s) { return compiled_locale(s, "IBM850"); },
                     sent::cp437},
        charset_case{"Latin1Locale",
                     [](screen_session& s) { return compiled_locale(s, "ISO-8859-1"); },
                     sent::ascii}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
