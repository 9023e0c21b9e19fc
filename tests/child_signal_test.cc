// SIGTERM and SIGHUP while SEALKIT waits for a program it started: the
// program gets the signal, the work files go, the message is back at its
// path, and SEALKIT ends with the signal and the terminal as it found it.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// Waits until the double has written its process ID to name.
pid_t started_double(screen_session& s, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (s.file_exists(name)) {
      const std::string pid = s.read_file(name);
      if (!pid.empty() && pid.back() == '\n') return static_cast<pid_t>(std::stol(pid));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A reply that quotes a PGP block, as D finds it.
const char quoted_message[] =
    "Dear Bob,\n"
    "> -----BEGIN PGP MESSAGE-----\n"
    ">\n"
    "> hQEMA\n"
    "> -----END PGP MESSAGE-----\n";

struct signal_case {
  const char* what;
  const char* keys;  // from the menu to the running program
  const char* user_id;  // typed at the question, or nullptr
  const char* body;  // the double: the step it is in when the signal comes
};

// Each double records its pid and then waits (exec: the pid is the waiting
// program itself, as a real PGP or editor would be).
const signal_case cases[] = {
    {"1 while PGP signs", "1", nullptr,
     "printf 'partial' > pgptemp.asc; echo $$ > running; exec sleep 30"},
    {"E while PGP has written part of the message", "e", "bob",
     "printf 'half a messa' > \"$5\"; echo $$ > running; exec sleep 30"},
    {"D while PGP decrypts", "d", nullptr,
     "printf 'half' > \"$3\"; echo $$ > running; exec sleep 30"},
    {"A while PGP adds the key", "a", nullptr, "echo $$ > running; exec sleep 30"},
    {"M while the editor runs", "m", nullptr,
     "printf 'half an edit' > \"$1\"; echo $$ > running; exec sleep 30"},
};

TEST(ChildSignals, EndWithTheSignalAfterTheProgramWithTheMessageBack) {
  const std::string message = quoted_message;
  for (int sig : {SIGTERM, SIGHUP}) {
    for (const signal_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(sig));
      screen_session s;
      write_standard_folder(s);
      s.write_file("msg.txt", message, 0640);
      const bool editor = std::string_view(c.keys) == "m";
      const std::string program = s.make_double("slow", c.body);
      s.write_config(editor ? program : s.make_double("editor"), "NOS",
                     editor ? s.make_double("pgp") : program, "pubring.pgp");
      ASSERT_TRUE(enter_menu(s));
      s.type(c.keys);
      if (c.user_id) {
        ASSERT_TRUE(s.wait_for_text("USER ID:"));
        s.type_line(c.user_id);
      }
      const pid_t child = started_double(s, "running");
      ASSERT_GT(child, 0) << s.dump();
      s.send_signal(sig);
      EXPECT_EQ(s.wait_exit(), killed_by(sig));
      EXPECT_TRUE(process_gone(child)) << "the program was left running";
      EXPECT_TRUE(s.terminal_as_found());
      if (editor) {
        // What the editor wrote is the user's own work: it stays.
        EXPECT_EQ(s.read_file("msg.txt"), "half an edit");
      } else {
        EXPECT_EQ(s.read_file("msg.txt"), message);
      }
      for (const char* work : {"sealkit.tmp", "pgptemp.txt", "pgptemp.asc", "tmpring.asc"})
        EXPECT_FALSE(s.file_exists(work)) << work;
      // Nothing but the session's own files: no copy of the message left.
      std::size_t others = 0;
      for (const auto& entry : std::filesystem::directory_iterator(s.dir())) {
        const std::string name = entry.path().filename();
        if (name.find("msg.txt") != std::string::npos && name != "msg.txt") ++others;
      }
      EXPECT_EQ(others, 0u);
    }
  }
}

}  // namespace

// The signal comes the moment the program has started, before SEALKIT may
// have looked up from starting it: it must still wait for the program's
// end and clean up, never die on the spot with its work files left.
TEST(ChildSignals, EndWithTheSignalThatComesAsTheProgramStarts) {
  const std::string message = quoted_message;
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    screen_session s;
    write_standard_folder(s);
    s.write_file("msg.txt", message, 0640);
    const std::string pgp = s.make_double(
        "pgp", "printf 'half' > \"$3\"; echo $$ > running; kill -" +
                   std::string(sig == SIGTERM ? "TERM" : "HUP") + " $PPID; exec sleep 30");
    s.write_config(s.make_double("editor"), "NOS", pgp, "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    s.type("d");
    EXPECT_EQ(s.wait_exit(), killed_by(sig));
    const pid_t child = started_double(s, "running");
    ASSERT_GT(child, 0) << s.dump();
    EXPECT_TRUE(process_gone(child)) << "the program was left running";
    EXPECT_TRUE(s.terminal_as_found());
    EXPECT_EQ(s.read_file("msg.txt"), message);
    // Nothing but the session's own files: no work file, no copy.
    for (const auto& entry : std::filesystem::directory_iterator(s.dir())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name.find("msg.txt") == std::string::npos || name == "msg.txt") << name;
      EXPECT_NE(name, "sealkit.tmp");
    }
  }
}
