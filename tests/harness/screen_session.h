// Screen tests: the real sealkit executable on an 80x25 pseudo-terminal,
// its output read through libvterm.
//
// One screen_session is one run in a fresh temporary folder:
//
//   screen_session s;                                // folder + copy of sealkit
//   s.write_config(s.make_double("editor"), "NOS", "pgp", "pubring.pgp");
//   s.write_file("msg.txt", "Hello\n");
//   s.start({"msg.txt"});                            // cwd = the folder
//   ASSERT_TRUE(s.wait_for_text("[Y]es or [N]o"));
//   EXPECT_EQ(s.glyph(10, 26), "┌");
//   ASSERT_TRUE(s.wait_for_key_read());               // before typing keys
//   s.type("n");
//   EXPECT_EQ(s.wait_exit(), exited_with(0));
//   EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
//   EXPECT_TRUE(s.terminal_as_found());
//
// harness/sealkit_steps.h has the usual folder and the way into the menu.
//
// Conventions:
// - Rows and columns count from 1 at the top left, as the screens do.
// - Waits read the program's output until their condition holds; each has a
//   deadline (default_timeout_ms) and on missing it returns a failed
//   AssertionResult carrying a screen dump, so write ASSERT_TRUE(s.wait_...).
// - Every failure the harness finds by itself (a missed deadline in
//   wait_exit, a sanitizer report, an unreadable file) is added to the
//   running test with ADD_FAILURE.
// - Set-up calls (files, doubles, environment, locale, stdin) belong before
//   start(); file helpers work at any time.
// - Set SEALKIT_KEEP_TEST_DIRS=1 to keep the temporary folders for a look.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

// How the program ended.
struct program_end {
  enum class how { not_ended, exited, signalled };
  how kind = how::not_ended;
  int value = 0;  // the exit code, or the signal number
  friend bool operator==(const program_end&, const program_end&) = default;
};
program_end exited_with(int code);
program_end killed_by(int signal);
// True for both forms an end by a signal may take: killed by it (the
// program re-raised it), or exit code 128 plus its number.
bool ended_by_signal(const program_end& status, int signal);
std::ostream& operator<<(std::ostream& out, const program_end& status);

// The arguments of each run of a test double, in order of the runs.
using calls = std::vector<std::vector<std::string>>;

// Palette indices that fg() and bg() return.
enum : int {
  colour_default = -1,  // the terminal's default colour (nothing set)
  black = 0, red = 1, green = 2, yellow = 3, blue = 4, magenta = 5, cyan = 6, white = 7,
};

// One cell of the screen.
struct cell_state {
  std::string glyph;  // UTF-8; a never-written cell reads as " "
  int fg = colour_default;
  int bg = colour_default;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
};

class screen_session {
 public:
  static constexpr int rows = 25;
  static constexpr int cols = 80;
  static constexpr int default_timeout_ms = 10000;

  // Makes the temporary folder (mkdtemp under /tmp) and copies program
  // (SEALKIT_BINARY unless the harness's own tests give another) into it as
  // "sealkit". Fails the test when that cannot be done.
  screen_session();
  explicit screen_session(const std::string& program);
  // Kills a program still running (SIGKILL), fails the test when a
  // sanitizer report appeared (as a file, or in the output: UBSan beside
  // ASan writes to the terminal), and removes the folder.
  ~screen_session();
  screen_session(const screen_session&) = delete;
  screen_session& operator=(const screen_session&) = delete;

  // ---- The folder and its files ------------------------------------------
  const std::string& dir() const { return dir_; }
  // dir() + "/" + name; a name starting with "/" is returned as it is.
  std::string path(std::string_view name) const;
  // The path of the configuration file: dir() + "/sealkit.cfg".
  std::string config_path() const { return path("sealkit.cfg"); }
  // Writes sealkit.cfg as the four lines given, each ended by "\n". For any
  // other content use write_file("sealkit.cfg", ...).
  void write_config(std::string_view editor, std::string_view speller, std::string_view pgp,
                    std::string_view keyring);
  // Writes the bytes to the file (created or truncated) with mode.
  void write_file(std::string_view name, std::string_view bytes, mode_t mode = 0644);
  // The file's bytes; fails the test (and returns "") when it cannot be read.
  std::string read_file(std::string_view name) const;
  // True when something of that name exists (lstat: a dangling link counts).
  bool file_exists(std::string_view name) const;

  // ---- Test doubles --------------------------------------------------------
  // Writes an executable /bin/sh script dir()/doubles/NAME and returns its
  // absolute path; dir()/doubles comes first in the program's PATH, so the
  // bare name finds it too. Each run first appends its arguments to
  // dir()/NAME.args (a line with their count, then one line each, so empty
  // arguments and blanks are kept; arguments must hold no line end), then
  // runs body, a shell text with "$@" as given, in the program's current
  // folder (dir()). The double ends with the status of body's last command,
  // 0 for an empty body.
  std::string make_double(std::string_view name, std::string_view body = "");
  // The arguments of every run of the double so far (empty when it never
  // ran), without argument 0.
  calls double_calls(std::string_view name) const;

  // ---- The program's environment ------------------------------------------
  // The program starts with this environment only (nothing is inherited):
  // PATH=dir()/doubles:/usr/local/bin:/usr/bin:/bin, HOME=dir(), TERM=xterm,
  // LANG=LC_ALL=C.UTF-8, and ASAN_OPTIONS/UBSAN_OPTIONS that send reports to
  // a folder outside dir().
  void set_env(std::string_view name, std::string_view value);
  void unset_env(std::string_view name);
  // Sets LANG and LC_ALL. A locale whose name does not say UTF-8 (such as
  // "C") also makes the emulated terminal show bytes above 127 as code page
  // 437 glyphs, as a BBS-style terminal does; otherwise the terminal decodes
  // UTF-8. (The program itself draws UTF-8 in the C locale too; tests of the
  // raw form choose it with SEALKIT_CHARSET=cp437.)
  void set_locale(std::string_view locale);
  // The program's standard input becomes this file of dir() instead of the
  // terminal (standard output and error stay on it): a keyboard whose input
  // ends after the file's bytes.
  void set_stdin_file(std::string_view name);
  // Runs the program as the unprivileged user 65534 when the test runs as
  // root, so that file modes bind it: the session's folders are handed to
  // that user at start. Without root the program runs as the test does.
  void run_unprivileged() { unprivileged_ = true; }
  // Starts the executable at program (a copy elsewhere, as an installed one
  // lies outside the folder) in place of dir()/sealkit; the current folder
  // stays dir().
  void set_program(std::string program) { program_ = std::move(program); }

  // The size the pseudo-terminal reports, 80x25 unless changed. Before
  // start() the program starts with it; afterwards the terminal's size
  // changes, as when a window is resized, and the program gets SIGWINCH.
  // The emulated screen stays 80x25 whatever the reported size.
  void set_window_size(int window_rows, int window_cols);

  // ---- Running -------------------------------------------------------------
  // Starts dir()/sealkit (argument 0 its absolute path, then args) on a new
  // 80x25 pseudo-terminal in its own session, with dir() as its current
  // folder. Records the terminal's mode for terminal_as_found().
  void start(const std::vector<std::string>& args = {});
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }

  // ---- Waiting -------------------------------------------------------------
  // Until text stands within one row of the screen, then until the output
  // has paused for settle_ms, so that the whole picture is read.
  [[nodiscard]] testing::AssertionResult wait_for_text(std::string_view text,
                                                       int timeout_ms = default_timeout_ms,
                                                       int settle_ms = 50);
  // Until the raw output from byte offset `from` on contains bytes.
  [[nodiscard]] testing::AssertionResult wait_for_output(std::string_view bytes,
                                                         std::size_t from = 0,
                                                         int timeout_ms = default_timeout_ms);
  // Until nothing has come for quiet_ms (or the program ended and its output
  // is read).
  [[nodiscard]] testing::AssertionResult wait_quiet(int quiet_ms = 200,
                                                    int timeout_ms = default_timeout_ms);
  // Until condition() holds, checked after each piece of output.
  [[nodiscard]] testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                                    std::string_view what,
                                                    int timeout_ms = default_timeout_ms);
  // Until the program waits for a keystroke: the terminal is in single-key
  // mode (ICANON off), all that was typed has been read, and the program
  // itself sleeps in read, poll or select. The keyboard returns to line mode
  // between two keys, so a key typed before this may be echoed, and Ctrl-C
  // or Ctrl-Z would raise a signal; wait here before typing such keys and
  // before keys whose "nothing drawn" is checked. After a lone Escape the
  // program is still deciding: wait_quiet() first.
  [[nodiscard]] testing::AssertionResult wait_for_key_read(int timeout_ms = default_timeout_ms);
  // Until the program has ended and all its output is read; returns how it
  // ended. On the deadline fails the test with a dump, kills the program and
  // returns a not_ended status.
  program_end wait_exit(int timeout_ms = default_timeout_ms);

  // ---- Typing --------------------------------------------------------------
  // Sends bytes as the keyboard would: "y", "\r" (Enter), "\x1b" (Escape),
  // std::string("\0", 1) (Ctrl-@), "\x1bOP" (F1), "\x1b[A" (Up).
  void type(std::string_view bytes);
  // Sends text followed by "\r", what Enter sends.
  void type_line(std::string_view text);
  // Sends a signal to the program.
  void send_signal(int signal);
  // Closes the terminal's master side: the program's terminal is hung up.
  // Further typing is impossible and terminal_as_found() fails.
  void hang_up();

  // ---- The screen ----------------------------------------------------------
  // The 80 glyphs of the row, never-written cells as blanks.
  std::string row_text(int row) const;
  // True when text stands within one row.
  bool screen_contains(std::string_view text) const;
  cell_state cell(int row, int col) const;
  std::string glyph(int row, int col) const { return cell(row, col).glyph; }
  // Palette index set by SGR: 30-37/40-47 give 0-7, 90-97/100-107 give 8-15,
  // 38;5;n gives n; colour_default when none is set. Bold does not change
  // it: the system's "bright red" is fg red with bold.
  int fg(int row, int col) const { return cell(row, col).fg; }
  int bg(int row, int col) const { return cell(row, col).bg; }
  bool bold(int row, int col) const { return cell(row, col).bold; }
  bool blink(int row, int col) const { return cell(row, col).blink; }
  int cursor_row() const;
  int cursor_col() const;
  // The screen as text with row numbers, the cursor and the program's state.
  std::string dump() const;

  // ---- Raw output ----------------------------------------------------------
  // Every byte read from the terminal so far: the program's output and the
  // terminal's echo of typed text, as they came, before any decoding.
  const std::string& output() const { return output_; }
  std::size_t output_size() const { return output_.size(); }
  // The bytes from offset mark (an earlier output_size()) on.
  std::string output_since(std::size_t mark) const;

  // ---- The terminal's mode --------------------------------------------------
  // Success when the terminal's mode now (flags and control characters)
  // equals the mode it had when start() ran (line mode: ICANON, ECHO and
  // ISIG set); the failure message names the flags that differ.
  [[nodiscard]] testing::AssertionResult terminal_as_found() const;
  // The terminal's mode now, read on the master side.
  termios terminal_mode() const;

 private:
  bool pump(int wait_ms);  // reads what comes within wait_ms; true if any
  // Non-empty while the program looks blocked waiting for a key: its
  // syscall and read count, so that two looks can be compared.
  std::string key_wait_state() const;
  void feed(const char* bytes, std::size_t n);
  void reap(bool wait);
  testing::AssertionResult missed(std::string_view what) const;
  std::string describe_state() const;

  std::string dir_;
  bool unprivileged_ = false;
  std::string report_dir_;
  std::map<std::string, std::string> env_;
  std::string stdin_file_;
  bool cp437_terminal_ = false;
  int window_rows_ = rows;
  int window_cols_ = cols;

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool output_ended_ = false;
  program_end status_;
  std::string program_;  // empty: dir()/sealkit
  termios start_mode_{};

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
};
