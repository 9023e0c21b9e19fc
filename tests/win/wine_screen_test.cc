// The Windows build's screens under wine, against the Linux build's.
//
// Both programs run on the same message with keys piped in and standard
// output a pipe read through libvterm (for the Linux one with each line
// feed made CR LF, as a terminal's output processing does). At every step
// the two screens must agree cell by cell: glyph, colours, bold, blink and
// the cursor. A few cells are checked by name as well, so that two equally
// wrong screens cannot pass. Further runs check what the started programs
// get (arguments, colours) and give (a listing in the console's code page);
// some are on wine's own console (on a pseudo-terminal), for what only a
// console has: Ctrl-C, colours, the keys after a Ctrl-C, the console going
// away, names typed and shown outside ASCII. Two run D, E and L with
// sealkit-pgp.exe over gpg.exe on homes made by Linux gpg, one of them on a
// reply whose name is outside the ANSI code page.
//
// Environment: SEALKIT_WINDOWS_BINARY (sealkit.exe), SEALKIT_LINUX_BINARY
// (the Linux sealkit), SEALKIT_CONSOLE_CHILD (console_child.exe, the
// Windows program the tests start in place of the editor and PGP),
// SEALKIT_PGP_EXE (sealkit-pgp.exe), SEALKIT_GPG_WIN_BIN (the folder of
// gpg.exe), SEALKIT_LINUX_PGP (the Linux sealkit-pgp, which makes the
// demo's message), SEALKIT_SOURCE_DIR (the source tree, for its demo
// script), and wine's own WINEPREFIX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Every program the tests start (Linux gpg, wine and what runs in it) finds
// the UTF-8 locale users have, whatever the caller's: without a locale gpg
// reads a UTF-8 user ID on its command line as Latin-1, and LANGUAGE would
// choose a translation of its messages. Set before main, so that every way
// of starting a program inherits it.
[[maybe_unused]] const bool test_locale_set = [] {
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  return true;
}();

constexpr int rows = 25, cols = 80;
constexpr int timeout_ms = 30000;

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string need_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct cell {
  std::string glyph;
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
  bool operator==(const cell&) const = default;
};

int colour_index(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;
}

std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// One run of a program: keys into a pipe, its output from a pipe into an
// 80x25 libvterm screen.
class piped_run {
 public:
  // extra: NAME=VALUE entries added to the environment.
  piped_run(std::vector<std::string> argv, std::string folder, bool add_cr,
            std::vector<std::string> extra = {})
      : add_cr_(add_cr) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string err = folder + "/stderr.txt";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (std::string& e : extra) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    keys_ = in[1];
    output_ = out[0];
    stderr_path_ = err;
  }
  ~piped_run() {
    if (keys_ >= 0) close(keys_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    vterm_free(vt_);
  }
  piped_run(const piped_run&) = delete;
  piped_run& operator=(const piped_run&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return raw_; }
  std::size_t mark() const { return raw_.size(); }

  void type(const std::string& keys) {
    if (write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "keys not written";
  }

  // Reads what comes until text has come after from and no more has come
  // for quiet_ms: the program then waits for a key.
  testing::AssertionResult wait_for(const std::string& text, std::size_t from,
                                    int quiet_ms = 400) {
    const long long deadline = now_ms() + timeout_ms;
    long long last = now_ms();
    while (now_ms() < deadline) {
      const bool seen = raw_.find(text, from) != std::string::npos;
      if (seen && now_ms() - last >= quiet_ms) return testing::AssertionSuccess();
      if (pump(50)) last = now_ms();
      if (output_ < 0 && !seen) break;
    }
    return testing::AssertionFailure() << "no \"" << text << "\" in time; screen:\n"
                                       << dump() << "stderr: " << read_file(stderr_path_);
  }

  // Reads whatever comes for ms milliseconds.
  void settle(int ms) {
    const long long deadline = now_ms() + ms;
    while (now_ms() < deadline) pump(50);
  }

  // The exit code once the program ends (its output read to the end).
  int wait_exit() {
    const long long deadline = now_ms() + timeout_ms;
    while (output_ >= 0 && now_ms() < deadline) pump(50);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  cell at(int row, int col) const {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    cell out;
    out.glyph = c.chars[0] ? utf8(c.chars[0]) : " ";
    out.fg = colour_index(c.fg, true);
    out.bg = colour_index(c.bg, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    return out;
  }

  std::pair<int, int> cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }

  std::string dump() const {
    std::string out;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) out += at(r, c).glyph;
      out += '\n';
    }
    return out;
  }

 private:
  // Reads once, waiting at most ms; true when something came.
  bool pump(int ms) {
    if (output_ < 0) return false;
    pollfd p{output_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(output_, buf, sizeof buf);
    if (n <= 0) {
      close(output_);
      output_ = -1;
      return false;
    }
    std::string bytes(buf, static_cast<std::size_t>(n));
    raw_ += bytes;
    std::string shown;
    for (char c : bytes) {
      if (c == '\n' && add_cr_) shown += '\r';
      shown += c;
    }
    vterm_input_write(vt_, shown.data(), shown.size());
    return true;
  }

  bool add_cr_;
  VTerm* vt_;
  VTermScreen* screen_;
  pid_t pid_ = -1;
  int keys_ = -1, output_ = -1;
  std::string raw_, stderr_path_;
};

// Started, and the first question answered Y: the menu is drawn.
testing::AssertionResult answered_yes_to_the_menu(piped_run& w) {
  if (!w.started()) return testing::AssertionFailure() << "sealkit.exe did not start";
  if (!w.wait_for("[Y]es or [N]o", 0)) return testing::AssertionFailure() << "no first question";
  const std::size_t mark = w.mark();
  w.type("y");
  return w.wait_for("SEALKIT FUNCTIONS", mark);
}

// From the key list: Q back to the menu, Q again, and a clean end.
testing::AssertionResult left_the_list_and_ended(piped_run& w) {
  const std::size_t mark = w.mark();
  w.type("q");
  if (auto r = w.wait_for("SEALKIT FUNCTIONS", mark); !r) return r;
  w.type("q");
  if (const int status = w.wait_exit(); status != 0)
    return testing::AssertionFailure() << "sealkit.exe ended with " << status;
  return testing::AssertionSuccess();
}

// Differences between two screens, one line each; empty when they agree.
std::string differences(const piped_run& windows, const piped_run& linux_run) {
  std::ostringstream out;
  int shown = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      const cell w = windows.at(r, c), l = linux_run.at(r, c);
      if (w == l || ++shown > 20) continue;
      out << "row " << r << " col " << c << ": windows \"" << w.glyph << "\" " << w.fg << "/"
          << w.bg << (w.bold ? " bold" : "") << (w.blink ? " blink" : "") << ", linux \""
          << l.glyph << "\" " << l.fg << "/" << l.bg << (l.bold ? " bold" : "")
          << (l.blink ? " blink" : "") << "\n";
    }
  if (windows.cursor() != linux_run.cursor())
    out << "cursor: windows " << windows.cursor().first << "," << windows.cursor().second
        << ", linux " << linux_run.cursor().first << "," << linux_run.cursor().second << "\n";
  return out.str();
}

// A folder with the program, its configuration beside it, an editor double
// and the message.
struct folder {
  std::string path;
  explicit folder(const std::string& tag) {
    std::string pattern = "/tmp/sealkit-wine-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~folder() {
    std::error_code ec;
    if (!path.empty() && std::getenv("SEALKIT_KEEP_TEST_DIRS") == nullptr)
      std::filesystem::remove_all(path, ec);
  }
  std::string windows_path(const std::string& name) const {
    std::string out = "Z:" + path + "/" + name;
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }
};

const std::string message = "Hello\r\n";

// Puts sealkit.exe and the console child, named child_name, into f.
testing::AssertionResult put_programs(const folder& f, const std::string& child_name) {
  const std::string exe = need_env("SEALKIT_WINDOWS_BINARY");
  const std::string child = need_env("SEALKIT_CONSOLE_CHILD");
  if (exe.empty() || child.empty())
    return testing::AssertionFailure() << "SEALKIT_WINDOWS_BINARY or SEALKIT_CONSOLE_CHILD not set";
  if (f.path.empty()) return testing::AssertionFailure() << "no folder";
  std::error_code ec;
  if (!std::filesystem::copy_file(exe, f.path + "/sealkit.exe", ec) ||
      !std::filesystem::copy_file(child, f.path + "/" + child_name, ec))
    return testing::AssertionFailure() << "cannot copy the programs: " << ec.message();
  return testing::AssertionSuccess();
}

std::string with_cr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WineScreen, SameScreensAsLinuxAndTheTaglineInCrLf) {
  const std::string exe = need_env("SEALKIT_WINDOWS_BINARY");
  const std::string elf = need_env("SEALKIT_LINUX_BINARY");
  ASSERT_FALSE(exe.empty()) << "SEALKIT_WINDOWS_BINARY not set";
  ASSERT_FALSE(elf.empty()) << "SEALKIT_LINUX_BINARY not set";
  folder win("win"), lin("linux");
  ASSERT_FALSE(win.path.empty());
  ASSERT_FALSE(lin.path.empty());

  std::filesystem::copy_file(exe, win.path + "/sealkit.exe");
  write_file(win.path + "/edit.cmd", "@echo edited>>%1\r\n");
  write_file(win.path + "/sealkit.cfg",
             win.windows_path("edit.cmd") + "\r\nNOS\r\npgp\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);

  std::filesystem::copy_file(elf, lin.path + "/sealkit");
  write_file(lin.path + "/edit.sh", "#!/bin/sh\nprintf 'edited\\r\\n' >> \"$1\"\n");
  std::filesystem::permissions(lin.path + "/edit.sh", std::filesystem::perms::owner_all);
  write_file(lin.path + "/sealkit.cfg", lin.path + "/edit.sh\nNOS\npgp\npubring.pgp\n");
  write_file(lin.path + "/msg.txt", message);

  piped_run w({"wine", win.path + "/sealkit.exe", "msg.txt"}, win.path, false);
  piped_run l({lin.path + "/sealkit", "msg.txt"}, lin.path, true);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(l.started());

  // The start-up box, and nothing before its cleared screen.
  ASSERT_TRUE(w.wait_for("[Y]es or [N]o", 0));
  ASSERT_TRUE(l.wait_for("[Y]es or [N]o", 0));
  EXPECT_EQ(w.output().substr(0, 9), "\033[40m\033[2J");
  EXPECT_EQ(differences(w, l), "");
  EXPECT_EQ(w.at(10, 26), (cell{"┌", 1, 4, true, false}));
  EXPECT_EQ(w.at(11, 52), (cell{"│", 1, 4, true, false}));
  EXPECT_EQ(w.at(12, 52), (cell{"┘", 1, 4, true, false}));
  EXPECT_EQ(w.at(11, 28).glyph + w.at(11, 29).glyph + w.at(11, 30).glyph, "SEA");

  // Y: the menu panel.
  std::size_t wm = w.mark(), lm = l.mark();
  w.type("y");
  l.type("y");
  ASSERT_TRUE(w.wait_for("SEALKIT FUNCTIONS", wm));
  ASSERT_TRUE(l.wait_for("SEALKIT FUNCTIONS", lm));
  EXPECT_EQ(differences(w, l), "");
  EXPECT_EQ(w.at(2, 1).glyph, "╔");
  // The very bytes of the Linux build, line ends as a terminal shows them.
  EXPECT_EQ(w.output().substr(wm), with_cr(l.output().substr(lm)));

  // Escape alone is a key of its own (nothing in the menu), never the start
  // of Alt with the next key: piped input has no Escape timer of the
  // console's to lean on.
  w.type("\x1b");
  l.type("\x1b");
  w.settle(1000);
  l.settle(1000);
  EXPECT_EQ(differences(w, l), "");

  // M: the editor double edits the message, and the panel comes back.
  wm = w.mark();
  lm = l.mark();
  w.type("m");
  l.type("m");
  ASSERT_TRUE(w.wait_for("SEALKIT FUNCTIONS", wm));
  ASSERT_TRUE(l.wait_for("SEALKIT FUNCTIONS", lm));
  EXPECT_EQ(differences(w, l), "");
  EXPECT_EQ(read_file(win.path + "/msg.txt"), message + "edited\r\n");

  // Q: the tagline in CR LF, and a clean end.
  w.type("q");
  l.type("q");
  EXPECT_EQ(w.wait_exit(), 0);
  EXPECT_EQ(l.wait_exit(), 0);
  EXPECT_EQ(read_file(win.path + "/msg.txt"),
            message + "edited\r\n\r\n\r\n\r\n~~~ SEALKIT/2 2.5 \r\n");
  EXPECT_EQ(read_file(lin.path + "/msg.txt"), message + "edited\r\n\n\n\n~~~ SEALKIT/2 2.5 \n");
}

}  // namespace

namespace {

// N at the start: the editor takes the program's place. Windows cannot
// replace a process, so the system waits for the editor and ends with its
// status; nothing of the menu is drawn.
TEST(WineScreen, NoAtStartEndsWithTheEditorsStatus) {
  const std::string exe = need_env("SEALKIT_WINDOWS_BINARY");
  ASSERT_FALSE(exe.empty()) << "SEALKIT_WINDOWS_BINARY not set";
  folder win("no");
  ASSERT_FALSE(win.path.empty());
  std::filesystem::copy_file(exe, win.path + "/sealkit.exe");
  write_file(win.path + "/edit.cmd", "@echo edited>>%1\r\n@exit /b 6\r\n");
  write_file(win.path + "/sealkit.cfg",
             win.windows_path("edit.cmd") + "\r\nNOS\r\npgp\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);

  piped_run w({"wine", win.path + "/sealkit.exe", "msg.txt"}, win.path, false);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for("[Y]es or [N]o", 0));
  const std::size_t mark = w.mark();
  w.type("n");
  EXPECT_EQ(w.wait_exit(), 6);
  EXPECT_EQ(w.output().find("SEALKIT FUNCTIONS", mark), std::string::npos);
  EXPECT_EQ(read_file(win.path + "/msg.txt"), message + "edited\r\n");
}

// What outside programs get and give: a .cmd editor gets a plain argument
// without quotes (so that "%1"=="msg.txt" holds in it); L shows a listing
// that PGP wrote in the console's code page (437 under wine) as its
// letters, not as replacement characters.
TEST(WineScreen, PlainArgumentsAndACodePageListing) {
  folder win("oem");
  ASSERT_TRUE(put_programs(win, "pgp.exe"));
  write_file(win.path + "/edit.cmd",
             "@echo [%1]>args.txt\r\n@if \"%1\"==\"msg.txt\" echo same>>args.txt\r\n");
  write_file(win.path + "/sealkit.cfg", win.windows_path("edit.cmd") + "\r\nNOS\r\n" +
                                            win.windows_path("pgp.exe") + "\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);

  piped_run w({"wine", win.path + "/sealkit.exe", "msg.txt"}, win.path, false);
  ASSERT_TRUE(answered_yes_to_the_menu(w));
  std::size_t mark = 0;

  mark = w.mark();
  w.type("m");
  ASSERT_TRUE(w.wait_for("SEALKIT FUNCTIONS", mark));
  EXPECT_EQ(read_file(win.path + "/args.txt"), "[msg.txt]\r\nsame\r\n");

  mark = w.mark();
  w.type("l");
  ASSERT_TRUE(w.wait_for("uit to Main", mark));
  const std::string screen = w.dump();
  EXPECT_NE(screen.find("Jos\u00e9 M\u00fcller <jm@example.org>"), std::string::npos) << screen;

  EXPECT_TRUE(left_the_list_and_ended(w));
}

std::string shell_output(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = pclose(p);
  return out;
}

std::string windows_name(const std::string& linux_path) {
  std::string out = "Z:" + linux_path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The agent gpg.exe needs, started before SEALKIT by a run whose output is
// a file (gpg-agent.exe keeps the standard streams of whatever started it
// open, and SEALKIT's output is the test's pipe), and stopped at the end.
struct windows_agent {
  std::string tools, home, log;
  bool start() {
    return run("gpg-connect-agent.exe", "/bye");
  }
  bool run(const std::string& program, const std::string& args) {
    const std::string command = "GNUPGHOME='" + windows_name(home) + "' timeout 60 wine '" +
                                tools + "/" + program + "' " + args + " </dev/null >>'" + log +
                                "' 2>&1";
    return std::system(command.c_str()) == 0;
  }
  ~windows_agent() {
    if (!home.empty()) run("gpgconf.exe", "--kill all");
  }
};

// Puts the programs, sealkit-pgp.exe among them, into f and makes the
// demo's homes there with Linux gpg; home is set to Alice's, the user's.
testing::AssertionResult put_demo(const folder& f, std::string& home) {
  const std::string pgp_exe = need_env("SEALKIT_PGP_EXE");
  const std::string linux_pgp = need_env("SEALKIT_LINUX_PGP");
  const std::string source = need_env("SEALKIT_SOURCE_DIR");
  if (pgp_exe.empty() || need_env("SEALKIT_GPG_WIN_BIN").empty() || linux_pgp.empty() ||
      source.empty())
    return testing::AssertionFailure() << "SEALKIT_PGP_EXE, SEALKIT_GPG_WIN_BIN, "
                                          "SEALKIT_LINUX_PGP or SEALKIT_SOURCE_DIR not set";
  if (auto put = put_programs(f, "child.exe"); !put) return put;
  std::error_code ec;
  if (!std::filesystem::copy_file(pgp_exe, f.path + "/sealkit-pgp.exe", ec))
    return testing::AssertionFailure() << "cannot copy sealkit-pgp.exe: " << ec.message();
  int status = 0;
  const std::string made = shell_output(
      "sh '" + source + "/scripts/demo_gnupg.sh' '" + f.path + "' '" + linux_pgp + "' 2>&1", status);
  if (status != 0) return testing::AssertionFailure() << made;
  home = made.substr(0, made.find('\n'));
  return testing::AssertionSuccess();
}

// sealkit.exe with sealkit-pgp.exe over gpg.exe, on the demo's homes made by
// Linux gpg: D decrypts Bob's quoted message in place, E encrypts the reply
// for Bob (and names the key gpg chose, through the report channel), Linux
// gpg in Bob's home reads it, and L lists the keys, a UTF-8 user ID among
// them shown as its letters.
TEST(WinePgp, DecryptEncryptAndListWithSealkitPgpExe) {
  const std::string gpg_bin = need_env("SEALKIT_GPG_WIN_BIN");
  folder f("pgp");
  std::string home;
  ASSERT_TRUE(put_demo(f, home));
  int status = 0;
  const std::string gpg = "gpg --homedir '" + home + "' --batch --passphrase '' ";
  const std::string bob_gpg = "gpg --homedir '" + f.path + "/gnupg-bob' --batch --quiet ";
  shell_output(gpg + "--quick-gen-key 'Jos\u00e9 M\u00fcller <jm@example.org>' ed25519 sign 0 2>&1 && "
                     "gpgconf --homedir '" + home + "' --kill all",
               status);
  ASSERT_EQ(status, 0);

  // The reply as a Windows mail reader writes it.
  write_file(f.path + "/reply.txt", with_cr(read_file(f.path + "/reply.txt")));
  windows_agent agent{gpg_bin, home, f.path + "/agent.log"};
  ASSERT_TRUE(agent.start()) << read_file(agent.log);
  write_file(f.path + "/edit.cmd", "@echo Friday is fine.>>%1\r\n");
  write_file(f.path + "/sealkit.cfg", f.windows_path("edit.cmd") + "\r\nNOS\r\n" +
                                          f.windows_path("sealkit-pgp.exe") + "\r\n" +
                                          windows_name(home) + "\\pubring.kbx\r\n");

  piped_run w({"wine", f.path + "/sealkit.exe", "reply.txt"}, f.path, false,
              {"GNUPGHOME=" + windows_name(home), "WINEPATH=" + windows_name(gpg_bin)});
  ASSERT_TRUE(answered_yes_to_the_menu(w));
  std::size_t mark = 0;

  // D: Bob's text where his block stood, still quoted, in CR LF lines as
  // the rest; the editor's answer below it.
  mark = w.mark();
  w.type("d");
  ASSERT_TRUE(w.wait_for("SEALKIT FUNCTIONS", mark, 1000));
  const std::string answer = read_file(f.path + "/reply.txt");
  EXPECT_NE(answer.find(" BD> the keys work. Shall we meet on Friday at ten?\r\n"),
            std::string::npos)
      << answer;
  for (std::size_t nl = answer.find('\n'); nl != std::string::npos; nl = answer.find('\n', nl + 1))
    ASSERT_TRUE(nl > 0 && answer[nl - 1] == '\r') << "a line without CR: " << answer;
  EXPECT_NE(answer.find("Friday is fine."), std::string::npos) << answer;
  EXPECT_EQ(answer.find("BEGIN PGP"), std::string::npos) << answer;
  EXPECT_FALSE(std::filesystem::exists(f.path + "/sealkit.tmp"));

  // E for "bob": the line names Bob's key, and Bob's Linux gpg reads the
  // answer.
  mark = w.mark();
  w.type("e");
  ASSERT_TRUE(w.wait_for("USER ID:", mark));
  // A line ends at LF: piped input has no terminal to make Enter's CR one.
  mark = w.mark();
  w.type("bob\n");
  ASSERT_TRUE(w.wait_for("Encrypted for", mark, 1000));
  std::string screen = w.dump();
  EXPECT_NE(screen.find("Encrypted for: Bob Demo <bob@example.org> (0x"), std::string::npos)
      << screen;
  ASSERT_EQ(read_file(f.path + "/reply.txt").rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
  const std::string opened =
      shell_output(bob_gpg + "--decrypt '" + f.path + "/reply.txt' 2>/dev/null", status);
  EXPECT_EQ(status, 0);
  std::string plain_answer;
  for (char c : answer)
    if (c != '\r') plain_answer += c;
  std::string plain_opened;
  for (char c : opened)
    if (c != '\r') plain_opened += c;
  EXPECT_EQ(plain_opened, plain_answer);

  // L: the keys gpg.exe knows, the UTF-8 user ID as its letters.
  mark = w.mark();
  w.type("l");
  ASSERT_TRUE(w.wait_for("uit to Main", mark));
  screen = w.dump();
  EXPECT_NE(screen.find("Alice Demo <alice@example.org>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Bob Demo <bob@example.org>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Jos\u00e9 M\u00fcller <jm@example.org>"), std::string::npos) << screen;

  EXPECT_TRUE(left_the_list_and_ended(w));
}

// The program's manifest, which Windows reads from its resources, declares
// it aware of long paths.
TEST(WindowsProgram, ManifestDeclaresLongPaths) {
  const std::string exe = need_env("SEALKIT_WINDOWS_BINARY");
  ASSERT_FALSE(exe.empty()) << "SEALKIT_WINDOWS_BINARY not set";
  const std::string bytes = read_file(exe);
  EXPECT_NE(bytes.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
}

}  // namespace

namespace {

// sealkit.exe under plain wine on a pseudo-terminal, as a user runs
// `wine sealkit.exe` in a terminal: wine makes a console on it. Keys are
// typed into the terminal; what the console shows is kept as raw bytes.
class console_run {
 public:
  // through_cmd: started from wine's cmd, as a user types it there;
  // message: the reply's name; extra: NAME=VALUE entries added to the
  // environment. Wine takes the terminal's bytes and the command line in
  // the locale's character set: UTF-8, set here.
  explicit console_run(const folder& f, bool through_cmd = false,
                       const std::string& message = "msg.txt",
                       std::vector<std::string> extra = {}) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(f.path.c_str()) != 0) _exit(127);
      setenv("LC_ALL", "C.UTF-8", 1);
      for (std::string& e : extra) putenv(e.data());
      const std::string line = "sealkit.exe " + message;
      if (through_cmd)
        execlp("wine", "wine", "cmd", "/k", line.c_str(), static_cast<char*>(nullptr));
      else
        execlp("wine", "wine", "sealkit.exe", message.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~console_run() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0 && alive()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  console_run(const console_run&) = delete;
  console_run& operator=(const console_run&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  std::size_t mark() const { return seen_.size(); }
  std::string since(std::size_t from) const { return testing::PrintToString(seen_.substr(from)); }

  void type(const char* keys) {
    if (write(master_, keys, strlen(keys)) != static_cast<ssize_t>(strlen(keys)))
      ADD_FAILURE() << "keys not written";
  }

  // Reads the console's output until text has come after from and the
  // console has been quiet for quiet_ms; false when the time is up or the
  // console has gone.
  testing::AssertionResult wait_for(const std::string& text, std::size_t from,
                                    int quiet_ms = 500) {
    const long long deadline = now_ms() + timeout_ms;
    long long last = now_ms();
    while (now_ms() < deadline) {
      if (seen_.find(text, from) != std::string::npos && now_ms() - last >= quiet_ms)
        return testing::AssertionSuccess();
      if (pump()) last = now_ms();
      if (master_ < 0) break;
    }
    return testing::AssertionFailure() << "no \"" << text << "\" (" << how_it_ended()
                                       << "); the console showed " << since(from);
  }

  // The console's output after from as text, without the console's
  // cursor and colour sequences, between which it draws its cells.
  std::string shown_since(std::size_t from) const {
    std::string out;
    const std::string raw = seen_.substr(from);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < raw.size() && !(raw[j] >= '@' && raw[j] <= '~')) ++j;
        i = j;
        continue;
      }
      if (raw[i] != '\r') out += raw[i];
    }
    return out;
  }

  // As wait_for, for text as shown_since gives it.
  testing::AssertionResult wait_for_shown(const std::string& text, std::size_t from) {
    const long long deadline = now_ms() + timeout_ms;
    long long last = now_ms();
    while (now_ms() < deadline) {
      if (shown_since(from).find(text) != std::string::npos && now_ms() - last >= 500)
        return testing::AssertionSuccess();
      if (pump()) last = now_ms();
      if (master_ < 0) break;
    }
    return testing::AssertionFailure() << "no \"" << text << "\" (" << how_it_ended()
                                       << "); the console showed " << shown_since(from);
  }

  // Reads whatever comes for ms milliseconds.
  void settle(int ms) {
    for (const long long end = now_ms() + ms; now_ms() < end && master_ >= 0;) pump();
  }

  // Y at the start-up box, and the menu drawn.
  testing::AssertionResult to_the_menu() {
    if (!started()) return testing::AssertionFailure() << "wine not started";
    if (auto r = wait_for("[Y]es", 0); !r) return r;
    type("y");
    return wait_for("OFF", 0);
  }

  // The terminal goes away, as when its window is closed.
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  bool alive() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }

  // The exit code once SEALKIT ends; -1 when it is still running.
  int wait_exit() {
    for (const long long end = now_ms() + timeout_ms; now_ms() < end && alive();) settle(100);
    if (alive()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  std::string how_it_ended() {
    if (alive()) return "SEALKIT still runs";
    return "SEALKIT ended with " +
           std::to_string(WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_));
  }

 private:
  // Reads once, waiting at most 50 ms; true when something came.
  bool pump() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      close(master_);
      master_ = -1;
      return false;
    }
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string seen_;
};

// On wine's console in a terminal: Ctrl-C at the menu is a key the menu
// ignores, not the end of SEALKIT; a program started from the menu finds
// the console in its own colours, not the menu's yellow on blue; and a
// Ctrl-C pressed while a .cmd editor runs ends the editor only: the menu
// comes back and Q still saves. The Ctrl-C during the editor comes from a
// program the editor runs, once it runs, so that it never meets a program
// that is still starting (which wine would miss).
TEST(WineConsole, CtrlCAndColoursOfStartedPrograms) {
  folder win("ctrlc");
  ASSERT_TRUE(put_programs(win, "child.exe"));
  const std::string run_child = "@\"" + win.windows_path("child.exe") + "\" ";
  // Nothing after the Ctrl-C: whether wine's cmd reads on to another line
  // before its own Ctrl-C comes is wine's matter.
  write_file(win.path + "/edit.cmd",
             run_child + "colours colours.txt\r\n" + run_child + "interrupt started.txt\r\n");
  write_file(win.path + "/sealkit.cfg",
             win.windows_path("edit.cmd") + "\r\nNOS\r\npgp\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);

  console_run c(win);
  ASSERT_TRUE(c.to_the_menu());
  // The terminal's interrupt key at the menu.
  c.type("\x03");
  c.settle(1000);
  ASSERT_TRUE(c.alive()) << "Ctrl-C at the menu ended SEALKIT";

  const std::size_t mark = c.mark();
  c.type("m");
  ASSERT_TRUE(c.wait_for("OFF", mark));
  EXPECT_TRUE(std::filesystem::exists(win.path + "/started.txt")) << "the editor never ran";
  // Light grey on black, as wine's console starts.
  EXPECT_EQ(read_file(win.path + "/colours.txt"), "0007");

  c.type("q");
  EXPECT_EQ(c.wait_exit(), 0);
  EXPECT_EQ(read_file(win.path + "/msg.txt"), message + "\r\n\r\n\r\n~~~ SEALKIT/2 2.5 \r\n");
}

// Waits until a console child has written started.txt in f.
testing::AssertionResult child_started(console_run& c, const folder& f) {
  for (const long long end = now_ms() + timeout_ms;
       now_ms() < end && !std::filesystem::exists(f.path + "/started.txt");)
    c.settle(50);
  if (!std::filesystem::exists(f.path + "/started.txt"))
    return testing::AssertionFailure() << "the started program never ran";
  // Until it reads.
  c.settle(300);
  return testing::AssertionSuccess();
}

// A Ctrl-C typed at the terminal ends a started program that waits for the
// keyboard (the editor reading keys, PGP reading a pass phrase), and the
// first key after it is SEALKIT's: Q saves and ends at once.
TEST(WineConsole, FirstKeyAfterCtrlCThatEndedAProgramIsTaken) {
  for (const char* program : {"waiter.exe", "liner.exe"}) {
    SCOPED_TRACE(program);
    folder win("ctrlc-key");
    ASSERT_TRUE(put_programs(win, program));
    const bool editor = std::string(program) == "waiter.exe";
    const std::string started = win.windows_path(program);
    write_file(win.path + "/sealkit.cfg", (editor ? started : "notepad") + "\r\nNOS\r\n" +
                                              (editor ? "pgp" : started) + "\r\npubring.pgp\r\n");
    write_file(win.path + "/msg.txt", message);

    console_run c(win);
    ASSERT_TRUE(c.to_the_menu());
    std::size_t mark = c.mark();
    if (editor) {
      c.type("m");
    } else {
      c.type("e");
      ASSERT_TRUE(c.wait_for("USER ID", mark));
      c.type("bob\r");
    }
    ASSERT_TRUE(child_started(c, win));
    mark = c.mark();
    c.type("\x03");
    if (!editor) {
      // PGP's failure is held until a key.
      ASSERT_TRUE(c.wait_for("Press any key.", mark));
      mark = c.mark();
      c.type(" ");
    }
    ASSERT_TRUE(c.wait_for("OFF", mark));
    mark = c.mark();
    c.type("q");
    if (!editor) {
      // E failed: Q asks first.
      ASSERT_TRUE(c.wait_for("SEND IN CLEAR?", mark));
      c.type("y");
    }
    EXPECT_EQ(c.wait_exit(), 0) << c.since(mark);
    EXPECT_EQ(read_file(win.path + "/msg.txt"), message + "\r\n\r\n\r\n~~~ SEALKIT/2 2.5 \r\n");
  }
}

// True while a process of sealkit.exe runs in this test's wine prefix (wine
// names it on its command line as it was started: a path, or the bare name
// that cmd was given).
bool sealkit_runs() {
  const std::string prefix = "WINEPREFIX=" + need_env("WINEPREFIX") + '\0';
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string line = read_file(entry.path().string() + "/cmdline");
    if (line.find("sealkit.exe") == std::string::npos || line.rfind("start.exe", 0) == 0 ||
        line.find("cmd") != std::string::npos)
      continue;
    const std::string env = read_file(entry.path().string() + "/environ");
    if (env.find(prefix) != std::string::npos) return true;
  }
  return false;
}

// When its console goes away, SEALKIT ends and leaves the message as it was:
// at the menu, started by wine itself or from wine's cmd, and with a Ctrl-C
// at the menu before (which wine's cmd sees too).
TEST(WineConsole, EndsWhenItsConsoleIsGone) {
  for (const bool ctrl_c : {false, true})
  for (const bool through_cmd : {false, true}) {
    SCOPED_TRACE(std::string(ctrl_c ? "after a Ctrl-C at the menu" : "at the menu") +
                 (through_cmd ? ", from cmd" : ""));
    folder win("gone");
    ASSERT_TRUE(put_programs(win, "child.exe"));
    write_file(win.path + "/sealkit.cfg", "notepad\r\nNOS\r\npgp\r\npubring.pgp\r\n");
    write_file(win.path + "/msg.txt", message);
    console_run c(win, through_cmd);
    ASSERT_TRUE(c.to_the_menu());
    if (ctrl_c) {
      c.type("\x03");
      c.settle(500);
    }
    // Wine's cmd may end its program at a Ctrl-C, as it does here; then
    // the message must be as it was all the same.
    if (!(ctrl_c && through_cmd)) {
      ASSERT_TRUE(sealkit_runs());
    }
    c.hang_up();
    EXPECT_NE(c.wait_exit(), -1) << "wine still runs without its console";
    for (const long long end = now_ms() + timeout_ms; now_ms() < end && sealkit_runs();)
      usleep(100000);
    EXPECT_FALSE(sealkit_runs()) << "SEALKIT still runs without its console";
    EXPECT_EQ(read_file(win.path + "/msg.txt"), message);
  }
}

// The folder's own files (not the GnuPG homes in it), by name.
std::vector<std::string> files_in(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The console going away while PGP runs for E ends PGP and SEALKIT with the
// message as it was. Under wine the terminal's hang-up kills the programs
// outright (no console event comes), so the copy SEALKIT kept beside the
// message may stay, for the next start to deal with: it holds the message
// whole.
TEST(WineConsole, ConsoleGoneWhilePgpRunsLeavesTheMessageAsItWas) {
  folder win("gone-pgp");
  ASSERT_TRUE(put_programs(win, "liner.exe"));
  write_file(win.path + "/sealkit.cfg", "notepad\r\nNOS\r\n" + win.windows_path("liner.exe") +
                                            "\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);
  std::vector<std::string> before = files_in(win.path);
  before.push_back("started.txt");
  std::sort(before.begin(), before.end());

  console_run c(win);
  ASSERT_TRUE(c.to_the_menu());
  const std::size_t mark = c.mark();
  c.type("e");
  ASSERT_TRUE(c.wait_for("USER ID", mark));
  c.type("bob\r");
  ASSERT_TRUE(child_started(c, win));
  c.hang_up();
  EXPECT_NE(c.wait_exit(), -1) << "wine still runs without its console";
  for (const long long end = now_ms() + timeout_ms; now_ms() < end && sealkit_runs();)
    usleep(100000);
  EXPECT_FALSE(sealkit_runs()) << "SEALKIT still runs without its console";
  EXPECT_EQ(read_file(win.path + "/msg.txt"), message);
  for (const std::string& name : files_in(win.path)) {
    if (!std::binary_search(before.begin(), before.end(), name)) {
      EXPECT_EQ(read_file(win.path + "/" + name), message) << name;
    }
  }
}

// Ctrl-C at a prompt read in the console's line mode ends SEALKIT as SIGINT
// does on POSIX: with status 130, never 0 (which wine's own handling of
// the event gives), and the message left as it was.
TEST(WineConsole, CtrlCAtALinePromptEndsWithStatus130) {
  folder win("prompt");
  ASSERT_TRUE(put_programs(win, "pgp.exe"));
  write_file(win.path + "/sealkit.cfg", "notepad\r\nNOS\r\n" + win.windows_path("pgp.exe") +
                                            "\r\npubring.pgp\r\n");
  write_file(win.path + "/msg.txt", message);

  console_run c(win);
  ASSERT_TRUE(c.to_the_menu());
  const std::size_t mark = c.mark();
  c.type("e");
  ASSERT_TRUE(c.wait_for("USER ID", mark));
  c.type("\x03");
  EXPECT_EQ(c.wait_exit(), 130) << c.since(mark);
  EXPECT_EQ(read_file(win.path + "/msg.txt"), message);
}

// On wine's console, with sealkit-pgp.exe over gpg.exe on the demo's homes
// made by Linux gpg and two keys whose names are outside ASCII: a reply
// named "Ωmega.MSG" (outside the ANSI code page) is the file D decrypts
// (José Müller's pass phrase of umlauts and Greek, typed at the console,
// opening his key), E encrypts and Q ends with the tagline, and no other
// file is made; the user ID "Ødegård", typed at E's prompt, finds Carol
// Ødegård's key, whose name E's question shows as written; L shows José
// Müller's name.
TEST(WineConsole, NamesOutsideOneCodePage) {
  const std::string gpg_bin = need_env("SEALKIT_GPG_WIN_BIN");
  folder f("names");
  std::string home;
  ASSERT_TRUE(put_demo(f, home));
  int status = 0;
  const std::string gpg = "LC_ALL=C.UTF-8 gpg --homedir '" + home + "' --batch --passphrase '' ";
  // Carol's key made in a home of her own: Alice has only its public half,
  // signed by nobody she knows, so E asks about it.
  const std::string carol = f.path + "/gnupg-carol";
  const std::string carol_gpg = "LC_ALL=C.UTF-8 gpg --homedir '" + carol + "' --batch --passphrase '' ";
  // José's key, in Alice's home, has a pass phrase outside ASCII.
  const std::string phrase = "gr\u00fc\u00dfe \u03a9\u03bc\u03ad\u03b3\u03b1";
  const std::string jose_gpg = gpg + "--pinentry-mode loopback --passphrase '" + phrase + "' ";
  shell_output(jose_gpg + "--quick-gen-key 'Jos\u00e9 M\u00fcller <jm@example.org>' ed25519 sign,cert 0 2>&1 && "
                   "fpr=$(" + gpg + "--with-colons -k jm@example.org | awk -F: '/^fpr/{print $10; exit}') && " +
                   jose_gpg + "--quick-add-key \"$fpr\" cv25519 encr 0 2>&1 && "
                   "printf 'Friday at ten suits me.\\n' | " + gpg +
                   "--trust-model always --armor --encrypt -r jm@example.org >'" + f.path + "/jose.asc' && "
                   "mkdir -m 700 '" + carol + "' && " +
                   carol_gpg + "--quick-gen-key 'Carol \u00d8deg\u00e5rd <odegard@example.org>' ed25519 cert 0 2>&1 && "
                   "fpr=$(" + carol_gpg + "--with-colons -k odegard@example.org | awk -F: '/^fpr/{print $10; exit}') && " +
                   carol_gpg + "--quick-add-key \"$fpr\" cv25519 encr 0 2>&1 && " +
                   carol_gpg + "--armor --export odegard@example.org 2>/dev/null | " + gpg + "--import 2>&1 && "
                   "gpgconf --homedir '" + carol + "' --kill all && gpgconf --homedir '" + home + "' --kill all",
               status);
  ASSERT_EQ(status, 0);
  // A reply quoting, behind " JM> ", a message to José.
  const std::string reply = "\u03a9mega.MSG";
  std::string quoted = "Jos\u00e9 M\u00fcller wrote:\n\n";
  std::istringstream block(read_file(f.path + "/jose.asc"));
  for (std::string line; std::getline(block, line);) quoted += " JM> " + line + "\n";
  quoted += "\nFine.\n";
  write_file(f.path + "/" + reply, with_cr(quoted));
  std::filesystem::remove(f.path + "/jose.asc");
  std::filesystem::remove(f.path + "/reply.txt");
  windows_agent agent{gpg_bin, home, f.path + "/agent.log"};
  ASSERT_TRUE(agent.start()) << read_file(agent.log);
  write_file(f.path + "/sealkit.cfg", "notepad\r\nNOS\r\n" + f.windows_path("sealkit-pgp.exe") +
                                          "\r\n" + windows_name(home) + "\\pubring.kbx\r\n");
  const std::vector<std::string> before = files_in(f.path);

  console_run c(f, false, reply,
                {"GNUPGHOME=" + windows_name(home), "WINEPATH=" + windows_name(gpg_bin)});
  ASSERT_TRUE(c.to_the_menu());

  // D: José's pass phrase, typed at the console sealkit-pgp.exe asks on,
  // opens his key made by Linux gpg.
  std::size_t mark = c.mark();
  c.type("d");
  ASSERT_TRUE(c.wait_for_shown("Enter pass phrase:", mark)) << c.shown_since(mark);
  c.type((phrase + "\r").c_str());
  ASSERT_TRUE(c.wait_for("OFF", mark, 1000));
  const std::string decrypted = read_file(f.path + "/" + reply);
  EXPECT_NE(decrypted.find(" JM> Friday at ten suits me.\r\n"), std::string::npos) << decrypted;

  mark = c.mark();
  c.type("l");
  ASSERT_TRUE(c.wait_for_shown("uit to Main", mark)) << c.shown_since(mark);
  EXPECT_NE(c.shown_since(mark).find("Jos\u00e9 M\u00fcller <jm@example.org>"), std::string::npos)
      << c.shown_since(mark);
  mark = c.mark();
  c.type("q");
  ASSERT_TRUE(c.wait_for("OFF", mark));

  mark = c.mark();
  c.type("e");
  ASSERT_TRUE(c.wait_for("USER ID", mark));
  mark = c.mark();
  c.type("\u00d8deg\u00e5rd\r");
  ASSERT_TRUE(c.wait_for_shown("(y/N)", mark)) << c.shown_since(mark);
  EXPECT_NE(c.shown_since(mark).find("Carol \u00d8deg\u00e5rd <odegard@example.org>"), std::string::npos)
      << c.shown_since(mark);
  mark = c.mark();
  c.type("y\r");
  ASSERT_TRUE(c.wait_for_shown("Encrypted for", mark)) << c.shown_since(mark);
  EXPECT_NE(c.shown_since(mark).find("Carol \u00d8deg\u00e5rd"), std::string::npos) << c.shown_since(mark);
  EXPECT_EQ(read_file(f.path + "/" + reply).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);

  c.type("q");
  EXPECT_EQ(c.wait_exit(), 0) << c.shown_since(mark);
  const std::string sent = read_file(f.path + "/" + reply);
  EXPECT_TRUE(sent.ends_with("-----END PGP MESSAGE-----\r\n\r\n\r\n\r\n~~~ SEALKIT/2 2.5 \r\n")) << sent;
  EXPECT_EQ(files_in(f.path), before);
  EXPECT_FALSE(std::filesystem::exists(f.path + "/Omega.MSG"));
}

}  // namespace
