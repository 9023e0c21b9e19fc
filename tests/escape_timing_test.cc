// The keyboard over a slow link and across a stop: an escape sequence whose
// bytes arrive apart is still one keystroke, and after Ctrl-Z and fg the
// menu is back on the screen with single-key mode set again.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// Well inside the Escape wait, far above what a local terminal needs.
constexpr auto link_delay = std::chrono::milliseconds(150);

const std::string ctrl_at("\0", 1);
const std::string pause_prompt = "PRESS ANY KEY TO CONTINUE";

struct split_key {
  const char* what;
  std::vector<std::string> pieces;  // sent with link_delay between them
  bool ends_menu;                   // its code is 0 (a function key)
};

void PrintTo(const split_key& k, std::ostream* os) { *os << k.what; }

class SlowLink : public testing::TestWithParam<split_key> {};

TEST_P(SlowLink, SplitSequenceIsOneKeystroke) {
  const split_key& k = GetParam();
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));

  const std::size_t mark = s.output_size();
  for (std::size_t i = 0; i < k.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(link_delay);
    s.type(k.pieces[i]);
  }
  if (k.ends_menu) {
    // Given as a whole, F1 is 0 and ends the menu, exactly as when fast.
    EXPECT_EQ(s.wait_exit(), exited_with(0));
    EXPECT_TRUE(s.double_calls("pgp").empty());
    EXPECT_TRUE(s.terminal_as_found());
    return;
  }
  // Beyond the Escape wait: the keystroke is decided and was ignored, as
  // the menu ignores 224 and 27. No letter of it ran a command.
  ASSERT_TRUE(s.wait_quiet(500));
  EXPECT_TRUE(s.running());
  EXPECT_EQ(s.output_since(mark), "");
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_TRUE(s.double_calls("editor").empty());

  // The next key is a key of its own, not Alt with it.
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("2");
  ASSERT_TRUE(s.wait_for_text(pause_prompt));
  ASSERT_TRUE(s.wait_for_key_read());
  const std::size_t before_redraw = s.output_size();
  s.type("x");
  ASSERT_TRUE(s.wait_for_output(menu_status_on, before_redraw));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type(ctrl_at);
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SlowLink,
    testing::Values(split_key{"ArrowAtOnce", {"\x1b[D"}, false},
                    split_key{"ArrowAfterEscape", {"\x1b", "[D"}, false},
                    split_key{"ArrowAfterCsi", {"\x1b[", "D"}, false},
                    split_key{"ControlArrowInThreePieces", {"\x1b", "[1;5", "D"}, false},
                    split_key{"DeleteInThreePieces", {"\x1b", "[3", "~"}, false},
                    split_key{"LoneEscape", {"\x1b"}, false},
                    split_key{"F1AfterSs3", {"\x1bO", "P"}, true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Stop and continue ---------------------------------------------------

// The process state letter from /proc ('T' when stopped), or '?'.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

testing::AssertionResult wait_stopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_state(pid) == 'T') return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::AssertionFailure() << "the program did not stop (state " << process_state(pid)
                                     << ")";
}

// Toggles pausing with single keys and ends the menu: the keyboard is in
// single-key mode and nothing typed before is left over.
testing::AssertionResult keys_still_work(screen_session& s) {
  if (auto r = s.wait_for_key_read(); !r) return r;
  s.type("2");
  if (auto r = s.wait_for_text(pause_prompt); !r) return r;
  if (auto r = s.wait_for_key_read(); !r) return r;
  const std::size_t mark = s.output_size();
  s.type("x");
  if (auto r = s.wait_for_output(menu_status_on, mark); !r) return r;
  if (auto r = s.wait_for_key_read(); !r) return r;
  s.type(ctrl_at);
  if (s.wait_exit() != exited_with(0)) return testing::AssertionFailure() << "no orderly end";
  return s.terminal_as_found();
}

TEST(StopAndContinue, MenuComesBackWithSingleKeyMode) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));

  // The harness runs the program in a session of its own, where the kernel
  // drops SIGTSTP; SIGSTOP stops it as Ctrl-Z would. While it is stopped,
  // do what a shell does: its own mode on the terminal, and its text on
  // the screen.
  const std::size_t mark = s.output_size();
  s.send_signal(SIGSTOP);
  ASSERT_TRUE(wait_stopped(s.pid()));
  {
    const int tty = open(("/proc/" + std::to_string(s.pid()) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    termios line_mode = s.terminal_mode();
    line_mode.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    line_mode.c_iflag |= ICRNL;
    EXPECT_EQ(tcsetattr(tty, TCSANOW, &line_mode), 0);
    const std::string shell = "\r\n[1]+  Stopped                 sealkit msg.txt\r\n$ fg\r\n";
    EXPECT_EQ(write(tty, shell.data(), shell.size()), static_cast<ssize_t>(shell.size()));
    close(tty);
  }
  ASSERT_TRUE(s.wait_for_text("Stopped"));

  s.send_signal(SIGCONT);
  // The cleared screen and the menu, painted again over the shell's text.
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_quiet(100));
  const std::string again = s.output_since(mark);
  EXPECT_NE(again.find("\033[40m\033[2J"), std::string::npos) << again;
  EXPECT_FALSE(s.screen_contains("Stopped")) << s.dump();
  EXPECT_TRUE(s.screen_contains("SEALKIT FUNCTIONS"));
  EXPECT_TRUE(s.screen_contains("Screen Pausing: OFF"));
  EXPECT_EQ(s.cursor_row(), 20);

  EXPECT_TRUE(keys_still_work(s));
}

TEST(StopAndContinue, StopThatNeverHappensLeavesTheKeyWaitAsItWas) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  // No shell controls the program's process group, so SIGTSTP stops
  // nothing: the menu waits on in single-key mode, with nothing drawn.
  const std::size_t mark = s.output_size();
  s.send_signal(SIGTSTP);
  ASSERT_TRUE(s.wait_quiet(200));
  EXPECT_NE(process_state(s.pid()), 'T');
  EXPECT_EQ(s.output_since(mark), "");
  EXPECT_TRUE(keys_still_work(s));
}

}  // namespace
