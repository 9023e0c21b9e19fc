// The main menu: its panel cell by cell, screen pausing, the keys that do
// nothing, and every way the menu ends.
#include <signal.h>

#include <array>
#include <sstream>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

constexpr int any_colour = -2;

struct wanted_cell {
  std::string glyph = " ";
  int fg = any_colour;
  int bg = any_colour;
};

// The panel as it must look, rows 2 to 21, with the pausing status.
class panel_picture {
 public:
  explicit panel_picture(std::string_view status) {
    // Outer frame and the shading inside it.
    put(2, 1, "╔", blue, black);
    fill(2, 2, 79, "═", blue, black);
    put(2, 80, "╗", blue, black);
    for (int row = 3; row <= 20; ++row) {
      put(row, 1, "║", blue, black);
      fill(row, 2, 79, "▓", cyan, black);
      put(row, 80, "║", blue, black);
    }
    put(21, 1, "╚", blue, black);
    fill(21, 2, 79, "═", blue, black);
    put(21, 80, "╝", blue, black);

    // Menu box, rows 4 to 11, columns 6 to 75.
    for (int row = 5; row <= 10; ++row) {
      put(row, 6, "║", green, blue);
      blank(row, 7, 74);
      put(row, 75, "║", green, blue);
    }
    put(4, 6, "╔", green, blue);
    fill(4, 7, 31, "═", green, blue);
    text(4, 32, "SEALKIT FUNCTIONS", white);
    fill(4, 49, 74, "═", green, blue);
    put(4, 75, "╗", green, blue);
    put(11, 6, "╚", green, blue);
    fill(11, 7, 74, "═", green, blue);
    put(11, 75, "╝", green, blue);
    item(5, "M", "essage Editor", "C", "heck Spelling");
    item(6, "D", "ecrypt/Reply to a Message", "E", "ncrypt a Message");
    item(7, "S", "ign & Encrypt Message", "L", "ist/Remove Public Keys");
    item(8, "A", "dd a Public Key to PUBRING.PGP", "Q", "uit & Save Message");
    item(9, "P", "ost a Public Key from PUBRING.PGP", "K", "ill Message & Exit");
    text(10, 7, "1 ", red);
    text(10, 9, "Sign a Message", white);
    text(10, 52, "2 ", red);
    text(10, 54, "Screen Pausing:", white);
    text(10, 70, status, yellow);

    // Title box, rows 14 to 19, columns 24 to 55.
    put(14, 24, "┌", green, blue);
    fill(14, 25, 54, "─", green, blue);
    put(14, 55, "┐", green, blue);
    for (int row = 15; row <= 18; ++row) {
      put(row, 24, "│", green, blue);
      blank(row, 25, 54);
      put(row, 55, "│", green, blue);
    }
    put(19, 24, "└", green, blue);
    fill(19, 25, 54, "─", green, blue);
    put(19, 55, "┘", green, blue);
    text(15, 35, "SEAL KIT/2", yellow);
    text(16, 25, "The PGP Interface for Bluewave", yellow);
    text(17, 35, "Version 2.5", yellow);
  }

  // Up to a screenful of differences from the screen, "" when none. Every
  // cell of rows 2 to 21 is bold.
  std::string differences(const screen_session& s) const {
    std::ostringstream out;
    int count = 0;
    for (int row = 2; row <= 21; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const wanted_cell& w = cells_[row][col];
        cell_state c = s.cell(row, col);
        bool ok = c.glyph == w.glyph && c.bold && !c.blink &&
                  (w.fg == any_colour || c.fg == w.fg) && (w.bg == any_colour || c.bg == w.bg);
        if (!ok && count++ < 25) {
          out << "row " << row << ", column " << col << ": \"" << c.glyph << "\" fg " << c.fg
              << " bg " << c.bg << (c.bold ? " bold" : "") << (c.blink ? " blink" : "")
              << ", want \"" << w.glyph << "\" fg " << w.fg << " bg " << w.bg << " bold\n";
        }
      }
    }
    if (count > 25) out << "... " << count - 25 << " more\n";
    if (count > 0) out << s.dump();
    return out.str();
  }

 private:
  void put(int row, int col, std::string glyph, int fg, int bg) {
    cells_[row][col] = {std::move(glyph), fg, bg};
  }
  void fill(int row, int from, int to, const std::string& glyph, int fg, int bg) {
    for (int col = from; col <= to; ++col) put(row, col, glyph, fg, bg);
  }
  // Blank cells inside a box: only the blue background shows.
  void blank(int row, int from, int to) { fill(row, from, to, " ", any_colour, blue); }
  void text(int row, int col, std::string_view s, int fg) {
    for (char ch : s) {
      if (ch == ' ')
        put(row, col++, " ", any_colour, blue);
      else
        put(row, col++, std::string(1, ch), fg, blue);
    }
  }
  void item(int row, std::string_view key1, std::string_view rest1, std::string_view key2,
            std::string_view rest2) {
    text(row, 7, key1, red);
    text(row, 8, rest1, white);
    text(row, 52, key2, red);
    text(row, 53, rest2, white);
  }

  std::array<std::array<wanted_cell, 81>, 22> cells_{};
};

std::string status_field(const screen_session& s) {
  return s.glyph(10, 70) + s.glyph(10, 71) + s.glyph(10, 72);
}

const std::string ctrl_at("\0", 1);
const std::string pause_prompt =
    "\033[23H\033[30C\033[0;1;5mPRESS ANY KEY TO CONTINUE\033[0m\033[255D\033[20H";

// ---- The panel -----------------------------------------------------------

class MainPanel : public testing::TestWithParam<const char*> {};

TEST_P(MainPanel, EveryCellOfRows2To21) {
  screen_session s;
  write_standard_folder(s);
  s.set_locale(GetParam());
  // The C locale draws UTF-8 too; raw code page 437 is chosen by name.
  if (std::string_view(GetParam()) == "C") s.set_env("SEALKIT_CHARSET", "cp437");
  ASSERT_TRUE(enter_menu(s));
  EXPECT_EQ(panel_picture("OFF").differences(s), "");
  // The status colours: bright yellow on blue.
  for (int col = 70; col <= 72; ++col) {
    EXPECT_EQ(s.fg(10, col), yellow);
    EXPECT_EQ(s.bg(10, col), blue);
    EXPECT_TRUE(s.bold(10, col));
  }
  // The question box below the panel is gone; rows 1 and 22 to 25 stay as
  // the cleared screen left them.
  for (int row : {1, 22, 23, 24, 25}) EXPECT_EQ(s.row_text(row), std::string(80, ' '));
  EXPECT_EQ(s.cursor_row(), 20);
  EXPECT_EQ(s.cursor_col(), 1);
  if (std::string_view(GetParam()) == "C") {
    // Raw code page 437: none of the UTF-8 lead bytes of the box glyphs.
    EXPECT_EQ(s.output().find('\xE2'), std::string::npos);
    EXPECT_NE(s.output().find("\xC9\xCD\xCD"), std::string::npos);
  }
  s.type(ctrl_at);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Locales, MainPanel, testing::Values("C.UTF-8", "C"),
                         [](const auto& info) {
                           return std::string(info.param) == "C" ? std::string("RawCodePage437")
                                                                 : std::string("Utf8");
                         });

// ---- Screen pausing ------------------------------------------------------

// The key that continues the pause is used for nothing else, whatever it is.
struct pause_key {
  const char* name;
  std::string keys;
};

void PrintTo(const pause_key& k, std::ostream* os) { *os << k.name; }

class Pausing : public testing::TestWithParam<pause_key> {};

TEST_P(Pausing, OnShowsThePromptThenRepaintsAndOffRepaintsAtOnce) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));

  std::size_t mark = s.output_size();
  s.type("2");
  ASSERT_TRUE(s.wait_for_output(pause_prompt, mark));
  ASSERT_TRUE(s.wait_quiet(100));
  EXPECT_EQ(s.output_since(mark), pause_prompt) << "more than the prompt before the key";
  EXPECT_EQ(s.row_text(23), std::string(30, ' ') + "PRESS ANY KEY TO CONTINUE" + std::string(25, ' '));
  for (int col = 31; col <= 55; ++col) {
    EXPECT_TRUE(s.bold(23, col));
    EXPECT_TRUE(s.blink(23, col));
  }
  EXPECT_EQ(s.cursor_row(), 20);
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_EQ(status_field(s), "OFF");

  ASSERT_TRUE(s.wait_for_key_read());
  mark = s.output_size();
  s.type(GetParam().keys);
  ASSERT_TRUE(s.wait_for_output(menu_status_on, mark));
  ASSERT_TRUE(s.wait_quiet(100));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.row_text(23), std::string(80, ' '));
  EXPECT_EQ(panel_picture("ON ").differences(s), "");
  std::string repaint = s.output_since(mark);
  EXPECT_EQ(repaint.rfind(menu_status_on), repaint.size() - menu_status_on.size())
      << "something after the repaint: the pause key acted";

  mark = s.output_size();
  s.type("2");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  EXPECT_EQ(s.output_since(mark).find("PRESS ANY KEY"), std::string::npos);
  EXPECT_EQ(panel_picture("OFF").differences(s), "");

  ASSERT_TRUE(s.wait_for_key_read());
  s.type(ctrl_at);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  EXPECT_TRUE(s.terminal_as_found());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Pausing,
    testing::Values(pause_key{"Letter", "x"}, pause_key{"Two", "2"}, pause_key{"CtrlAt", ctrl_at},
                    pause_key{"F1", "\x1bOP"}, pause_key{"Insert", "\x1b[2~"},
                    pause_key{"ShiftUp", "\x1b[1;2A"}, pause_key{"Quit", "q"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Keys that do nothing ------------------------------------------------
// After each of them key 0 ends the program at once; nothing but the clear
// of that end may have been written in between, and no double may have run.

struct idle_key {
  const char* name;
  std::string keys;
};

void PrintTo(const idle_key& k, std::ostream* os) { *os << k.name; }

class IdleKey : public testing::TestWithParam<idle_key> {};

TEST_P(IdleKey, DrawsNothing) {
  screen_session s;
  write_standard_folder(s);
  s.write_config(s.make_double("editor"), "NOS", s.make_double("pgp"), "pubring.pgp");
  ASSERT_TRUE(enter_menu(s));
  std::size_t mark = s.output_size();
  s.type(GetParam().keys);
  if (GetParam().keys == "\x1b") {
    // Escape alone is known only once no further byte follows.
    ASSERT_TRUE(s.wait_quiet(300));
  }
  ASSERT_TRUE(s.wait_for_key_read());
  s.type(ctrl_at);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.output_since(mark), clear_screen_text);
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, IdleKey,
    testing::Values(
        idle_key{"R", "R"}, idle_key{"b", "b"}, idle_key{"N", "N"}, idle_key{"o", "o"},
        idle_key{"Y", "Y"}, idle_key{"Digit0", "0"}, idle_key{"Digit3", "3"},
        idle_key{"Digit9", "9"}, idle_key{"Blank", " "}, idle_key{"Enter", "\r"},
        idle_key{"LineFeed", "\n"}, idle_key{"Escape", "\x1b"}, idle_key{"CtrlC", "\x03"},
        idle_key{"CtrlZ", "\x1a"}, idle_key{"Backspace", "\x7f"},
        // 'C' with speller "NOS": no spell checker configured.
        idle_key{"SpellerNos", "C"}, idle_key{"SpellerNosLower", "c"},
        // The cursor and editing block gives 224, which the menu ignores; no
        // byte of the sequence may act as the letter or digit it is.
        idle_key{"Up", "\x1b[A"}, idle_key{"UpSs3", "\x1bOA"}, idle_key{"CtrlLeft", "\x1b[1;5D"},
        idle_key{"ShiftUp", "\x1b[1;2A"}, idle_key{"Home", "\x1b[H"}, idle_key{"EndSs3", "\x1bOF"},
        idle_key{"Insert", "\x1b[2~"}, idle_key{"Delete", "\x1b[3~"},
        idle_key{"PageUp", "\x1b[5~"}, idle_key{"PageDown", "\x1b[6~"},
        idle_key{"LinuxHome", "\x1b[1~"}, idle_key{"LinuxEnd", "\x1b[4~"},
        idle_key{"RxvtHome", "\x1b[7~"}, idle_key{"RxvtEnd", "\x1b[8~"},
        idle_key{"Utf8Letter", "\xc3\xa9"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Key code 0 ends the program -------------------------------------------
// It leaves the screen cleared, as Q does, so that no menu stands under the
// shell's prompt.

// Nothing left of the menu on the screen, the cursor home.
void expect_cleared(const screen_session& s) {
  for (int row = 1; row <= screen_session::rows; ++row)
    EXPECT_EQ(s.row_text(row), std::string(screen_session::cols, ' ')) << "row " << row;
  EXPECT_EQ(s.bg(12, 40), black);
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_col(), 1);
}

class EndKey : public testing::TestWithParam<idle_key> {};

TEST_P(EndKey, EndsWithStatus0AndTheMessageUnchanged) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  std::size_t mark = s.output_size();
  s.type(GetParam().keys);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.output_since(mark), clear_screen_text) << "drawn before the end";
  expect_cleared(s);
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  for (const char* d : {"editor", "speller", "pgp"}) EXPECT_TRUE(s.double_calls(d).empty()) << d;
  EXPECT_TRUE(s.terminal_as_found());
}

// Function keys, Alt with a key and unknown sequences give 0; none of them
// may run the command of a letter in it (ESC O S is not 'S', ESC D not 'D').
INSTANTIATE_TEST_SUITE_P(
    Keys, EndKey,
    testing::Values(idle_key{"CtrlAt", ctrl_at}, idle_key{"F1", "\x1bOP"},
                    idle_key{"F4", "\x1bOS"}, idle_key{"F5", "\x1b[15~"},
                    idle_key{"F12", "\x1b[24~"}, idle_key{"ShiftF1", "\x1b[1;2P"},
                    idle_key{"LinuxF1", "\x1b[[A"}, idle_key{"LinuxF5", "\x1b[[E"},
                    idle_key{"RxvtF1", "\x1b[11~"}, idle_key{"AltD", "\x1b" "D"},
                    idle_key{"AltE", "\x1b" "e"}, idle_key{"UnknownCsi", "\x1b[99;5q"},
                    idle_key{"UnknownSs3", "\x1bOZ"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Other ends ----------------------------------------------------------

TEST(MenuEnd, EndOfInputEndsTheMenu) {
  screen_session s;
  write_standard_folder(s);
  s.write_file("keys", "y");
  s.set_stdin_file("keys");
  s.start({"msg.txt"});
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  // The menu was drawn, then cleared as for key code 0.
  EXPECT_NE(s.output().find(menu_status_off), std::string::npos);
  EXPECT_TRUE(s.output().ends_with(clear_screen_text));
  expect_cleared(s);
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  EXPECT_TRUE(s.double_calls("editor").empty());
}

TEST(MenuEnd, HangUpEndsTheProgram) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  s.hang_up();
  program_end end = s.wait_exit();
  EXPECT_TRUE(end == exited_with(0) || ended_by_signal(end, SIGHUP)) << end;
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
}

class SignalInMenu : public testing::TestWithParam<int> {};

TEST_P(SignalInMenu, EndsWithTheSignalAndTheTerminalAsFound) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  s.send_signal(GetParam());
  program_end end = s.wait_exit();
  EXPECT_TRUE(ended_by_signal(end, GetParam())) << end;
  EXPECT_TRUE(s.terminal_as_found());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInMenu, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
