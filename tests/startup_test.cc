// Start-up: the question box, the answers, and every way the start can end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// The system's own text as the terminal receives it: code page 437 bytes
// (only the box glyphs occur here) as UTF-8 in a UTF-8 locale, and each line
// end as CR LF, since output processing stays on.
std::string as_sent(std::string_view text, bool utf8) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch == '\n') {
      out += "\r\n";
      continue;
    }
    if (ch < 0x80 || !utf8) {
      out += static_cast<char>(ch);
      continue;
    }
    switch (ch) {
      case 0xDA: out += "┌"; break;
      case 0xC4: out += "─"; break;
      case 0xBF: out += "┐"; break;
      case 0xB3: out += "│"; break;
      case 0xC0: out += "└"; break;
      case 0xD9: out += "┘"; break;
      default: ADD_FAILURE() << "no glyph for byte " << int(ch);
    }
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string confirm_box_texts =
    "\033[10H\033[25C\033[0;1;31;44m\xDA" + repeat("\xC4", 25) + "\xBF\033[40m\n" +
    "\033[25C\033[44m\xB3 \033[37mSEAL KIT  [Y]es or [N]o \033[31m\xB3\033[40m\n" +
    "\033[25C\033[44m\xC0" + repeat("\xC4", 25) + "\xD9\033[40m\033[0m\033[20H\n";

// ---- The question --------------------------------------------------------

class ConfirmBox : public testing::TestWithParam<const char*> {};

TEST_P(ConfirmBox, DrawnOnAClearedScreenWhileTheKeyIsAwaited) {
  screen_session s;
  write_standard_folder(s);
  s.set_locale(GetParam());
  const bool utf8 = std::string_view(GetParam()) != "C";
  // The C locale draws UTF-8 too; raw code page 437 is chosen by name.
  if (!utf8) s.set_env("SEALKIT_CHARSET", "cp437");
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));

  // Nothing before the cleared screen, nothing after the box.
  EXPECT_EQ(s.output(), as_sent(std::string(clear_screen_text) + confirm_box_texts, utf8));

  for (int row = 1; row <= screen_session::rows; ++row) {
    for (int col = 1; col <= screen_session::cols; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
      cell_state c = s.cell(row, col);
      bool in_box = row >= 10 && row <= 12 && col >= 26 && col <= 52;
      if (!in_box) {
        ASSERT_EQ(c.glyph, " ");
        ASSERT_EQ(c.bg, black);
        continue;
      }
      std::string want;
      if (row == 11) {
        want = col == 26 || col == 52 ? "│" : col == 27 ? " " : std::string(1, confirm_text[col - 28]);
      } else if (col == 26) {
        want = row == 10 ? "┌" : "└";
      } else if (col == 52) {
        want = row == 10 ? "┐" : "┘";
      } else {
        want = "─";
      }
      ASSERT_EQ(c.glyph, want);
      ASSERT_EQ(c.bg, blue);
      ASSERT_TRUE(c.bold);
      ASSERT_FALSE(c.blink);
      if (row == 11 && col >= 28 && col <= 51) {
        ASSERT_EQ(c.fg, white);
      } else if (c.glyph != " ") {
        ASSERT_EQ(c.fg, red);
      }
    }
  }
  EXPECT_EQ(s.cursor_row(), 21);
  EXPECT_EQ(s.cursor_col(), 1);

  // read_key has the keyboard in single-key mode while it waits.
  termios waiting = s.terminal_mode();
  EXPECT_FALSE(waiting.c_lflag & ICANON);
  EXPECT_FALSE(waiting.c_lflag & ECHO);
  EXPECT_FALSE(waiting.c_lflag & ISIG);
  EXPECT_TRUE(waiting.c_oflag & OPOST) << "output processing must stay";

  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string("\0", 1));  // not Y: the editor double runs
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

INSTANTIATE_TEST_SUITE_P(Locales, ConfirmBox, testing::Values("C.UTF-8", "C"),
                         [](const auto& info) {
                           return std::string(info.param) == "C" ? std::string("RawCodePage437")
                                                                 : std::string("Utf8");
                         });

class YesAnswer : public testing::TestWithParam<const char*> {};

TEST_P(YesAnswer, ReachesTheMenu) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  EXPECT_TRUE(s.screen_contains("Screen Pausing:"));
  EXPECT_EQ(s.glyph(10, 70) + s.glyph(10, 71) + s.glyph(10, 72), "OFF");
  EXPECT_TRUE(s.double_calls("editor").empty());
  s.type(std::string("\0", 1));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, YesAnswer, testing::Values("y", "Y"));

// Every other answer hands the message to the editor, which takes the
// system's place; nothing of the key's bytes is left for the editor to read.
struct other_answer {
  const char* name;
  const char* keys;
  std::size_t size;
};

void PrintTo(const other_answer& a, std::ostream* os) { *os << a.name; }

class OtherAnswer : public testing::TestWithParam<other_answer> {};

TEST_P(OtherAnswer, StartsTheEditorOnTheMessageInTheSystemsPlace) {
  screen_session s;
  write_standard_folder(s);
  s.write_file("my msg.txt", "text\n");
  // Records its process id, the modes it found, and whatever input is
  // already waiting (read without blocking), then ends with a code of its own.
  s.write_config(s.make_double("editor",
                               "echo $$ > editor.pid\n"
                               "stty -a | tr -s ' ;\\n' '\\n\\n\\n' | grep -xE 'icanon|echo|isig' "
                               "| sort | tr '\\n' ' ' > editor.modes\n"
                               "saved=$(stty -g); stty -icanon -echo min 0 time 1\n"
                               "cat > editor.stdin; stty \"$saved\"\n"
                               "exit 7"),
                 "NOS", s.make_double("pgp"), "pubring.pgp");
  s.start({"my msg.txt", "second", "third"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string_view(GetParam().keys, GetParam().size));
  EXPECT_EQ(s.wait_exit(), exited_with(7)) << s.dump();

  EXPECT_EQ(s.double_calls("editor"), (calls{{"my msg.txt"}}));
  EXPECT_EQ(s.read_file("editor.pid"), std::to_string(s.pid()) + "\n") << "not started in place";
  EXPECT_EQ(s.read_file("editor.modes"), "echo icanon isig ") << "the editor found the keyboard raw";
  EXPECT_EQ(s.read_file("editor.stdin"), "") << "part of the keystroke was left over";
  EXPECT_EQ(s.read_file("my msg.txt"), "text\n");
  EXPECT_TRUE(s.terminal_as_found());
  EXPECT_FALSE(s.screen_contains("Screen Pausing")) << "the menu was drawn";
}

#define KEYS(name, bytes) other_answer{name, bytes, sizeof(bytes) - 1}
INSTANTIATE_TEST_SUITE_P(
    Keys, OtherAnswer,
    testing::Values(KEYS("n", "n"), KEYS("N", "N"), KEYS("Enter", "\r"), KEYS("Escape", "\x1b"),
                    KEYS("Digit", "5"), KEYS("CtrlC", "\x03"), KEYS("CtrlAt", "\0"),
                    KEYS("F1", "\x1bOP"), KEYS("F4", "\x1bOS"), KEYS("F5", "\x1b[15~"),
                    KEYS("F12", "\x1b[24~"), KEYS("LinuxF1", "\x1b[[A"), KEYS("Up", "\x1b[A"),
                    KEYS("CtrlLeft", "\x1b[1;5D"), KEYS("Insert", "\x1b[2~"),
                    KEYS("AltY", "\x1by"), KEYS("UnknownCsi", "\x1b[99;1y"),
                    KEYS("Utf8Letter", "\xc3\xbf")),
    [](const auto& info) { return std::string(info.param.name); });

// An editor that cannot be started leaves the system running: the menu, with
// pausing OFF and the line that names the editor and its configuration line. The keys here carry a '2' or a 'Y' inside
// their sequence; none of it may act later as a key of its own.
class EditorMissing : public testing::TestWithParam<other_answer> {};

TEST_P(EditorMissing, LeadsToTheMenuWithPausingOff) {
  for (const char* editor : {"/nonexistent/editor", "no-such-editor", ""}) {
    SCOPED_TRACE(std::string("editor_path \"") + editor + "\"");
    screen_session s;
    write_standard_folder(s);
    s.write_config(editor, "NOS", s.make_double("pgp"), "pubring.pgp");
    s.start({"msg.txt"});
    ASSERT_TRUE(s.wait_for_text(confirm_text));
    ASSERT_TRUE(s.wait_for_key_read());
    std::size_t mark = s.output_size();
    s.type(std::string_view(GetParam().keys, GetParam().size));
    ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
    std::string drawn = s.output_since(mark);
    EXPECT_EQ(drawn.find("PRESS ANY KEY"), std::string::npos);
    // Below the panel, in two rows split between words.
    auto trimmed = [](std::string row) { return row.erase(row.find_last_not_of(' ') + 1); };
    EXPECT_EQ(trimmed(s.row_text(23)) + " " + trimmed(s.row_text(24)),
              not_started("The editor", editor, 1))
        << s.dump();
    for (int row : {1, 22, 25}) EXPECT_EQ(s.row_text(row), std::string(80, ' '));
    EXPECT_EQ(s.glyph(10, 70) + s.glyph(10, 71) + s.glyph(10, 72), "OFF");

    // Key 0 ends at once: nothing drawn after the menu but the clear of the
    // end means no leftover byte of the answer acted as a key.
    ASSERT_TRUE(s.wait_for_key_read());
    mark = s.output_size();
    s.type(std::string("\0", 1));
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_EQ(s.output_since(mark), clear_screen_text);
    EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
    EXPECT_TRUE(s.terminal_as_found());
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, EditorMissing,
                         testing::Values(KEYS("n", "n"), KEYS("Insert", "\x1b[2~"),
                                         KEYS("ShiftUp", "\x1b[1;2A"), KEYS("F12", "\x1b[24~"),
                                         KEYS("AltY", "\x1bY"), KEYS("LinuxF2", "\x1b[[B")),
                         [](const auto& info) { return std::string(info.param.name); });
#undef KEYS

// ---- Signals while the question waits ------------------------------------

class SignalAtQuestion : public testing::TestWithParam<int> {};

TEST_P(SignalAtQuestion, EndsWithTheSignalAndTheTerminalAsFound) {
  screen_session s;
  write_standard_folder(s);
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  s.send_signal(GetParam());
  program_end end = s.wait_exit();
  EXPECT_TRUE(ended_by_signal(end, GetParam())) << end;
  EXPECT_TRUE(s.terminal_as_found());
  EXPECT_EQ(s.read_file("msg.txt"), standard_message_text);
  EXPECT_TRUE(s.double_calls("editor").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtQuestion,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- Runs that go to the setup dialogue ------------------------------------
// Only the way there belongs to start-up: the dialogue comes instead of the
// question, and its way out ("E") ends the run without touching the message
// or an existing configuration file. The dialogue itself has tests of its own.

TEST(StartUpToSetup, NoArgumentsEvenWithAValidConfiguration) {
  screen_session s;
  write_standard_folder(s);
  const std::string config = s.read_file("sealkit.cfg");
  s.start();
  ASSERT_TRUE(s.wait_for_text("SEAL KIT SETUP"));
  EXPECT_FALSE(s.screen_contains(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("E");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("sealkit.cfg"), config);
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_TRUE(s.terminal_as_found());
}

// Started through a link in another folder (as from a folder on PATH), the
// program reads the file beside itself, not one beside the link.
TEST(StartUp, ThroughALinkReadsTheFileBesideTheProgram) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_EQ(::mkdir(s.path("bin").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../sealkit", s.path("bin/sealkit").c_str()), 0);
  s.set_program(s.path("bin/sealkit"));
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("n");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  EXPECT_FALSE(s.file_exists("bin/sealkit.cfg"));
}

TEST(StartUpToSetup, NoConfigurationFileLeavesTheMessageAlone) {
  screen_session s;
  s.write_file("msg.txt", "untouched\n");
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text("SEAL KIT SETUP"));
  EXPECT_FALSE(s.screen_contains(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("e");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_EQ(s.read_file("msg.txt"), "untouched\n");
  EXPECT_FALSE(s.file_exists("sealkit.cfg"));
  EXPECT_TRUE(s.terminal_as_found());
}

}  // namespace
