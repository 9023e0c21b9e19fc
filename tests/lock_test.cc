// One SEALKIT at a time on a message, and the copy a command keeps beside
// the message while PGP works: gone after the command, dealt with at the
// next start when a killed SEALKIT left it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

const std::string block_text =
    "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n";
const std::string lock_file = ".msg.txt.sealkit-lock";
const std::string kept_before_e = ".msg.txt.sealkit-before-E";

// The names in the session's folder that start with start.
std::vector<std::string> names_like(const screen_session& s, const std::string& start) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(s.dir().c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name).rfind(start, 0) == 0) names.push_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The permission bits of a file in the session's folder; -1 when none.
int mode_of(const screen_session& s, const std::string& name) {
  struct stat st {};
  if (::lstat(s.path(name).c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The guard copies of E's runs beside msg.txt.
std::vector<std::string> e_copies(const screen_session& s) {
  return names_like(s, ".msg.txt.sealkit-copy-E.");
}

// A PGP double that does what spoil says to the message, says so with the
// file "spoilt", and then waits for the file "go": the test kills SEALKIT
// while it waits.
std::string spoil_then_wait(const std::string& spoil) {
  return spoil + "; : > spoilt; while [ ! -e go ]; do sleep 0.05; done";
}

// Starts E on the message with that double and kills SEALKIT while PGP
// waits.
void kill_during_e(screen_session& s, const std::string& message = "msg.txt") {
  ASSERT_TRUE(enter_menu(s, {message}));
  s.type("e");
  ASSERT_TRUE(s.wait_for_text("USER ID:"));
  s.type_line("bob");
  ASSERT_TRUE(s.wait_until([&] { return s.file_exists("spoilt"); }, "PGP's change"));
  s.send_signal(SIGKILL);
  EXPECT_EQ(s.wait_exit(), killed_by(SIGKILL));
  s.write_file("go", "");
}

// Starts SEALKIT on the killed run's message and waits for the question.
void start_on(screen_session& next, const screen_session& killed,
              const std::string& message = "msg.txt") {
  write_standard_folder(next);
  next.start({killed.path(message)});
  ASSERT_TRUE(next.wait_for_text(confirm_text));
  ASSERT_TRUE(next.wait_for_key_read());
}

}  // namespace

// The second instance starts after the first one's PGP has renamed its
// result over the message, and is refused while that PGP still runs; its
// start leaves the first one's copy alone. Once the first is done, the
// second may work.
TEST(OneAtATime, SecondInstanceIsRefusedWhileTheFirstsPgpRuns) {
  screen_session first;
  write_standard_folder(first);
  first.make_double("pgp",
                    "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'hQEMA' "
                    "'-----END PGP MESSAGE-----' > \"$5.new\"; mv \"$5.new\" \"$5\"; : > renamed; "
                    "while [ ! -e go ]; do sleep 0.05; done");
  ASSERT_TRUE(enter_menu(first));
  const std::size_t first_mark = first.output_size();
  first.type("e");
  ASSERT_TRUE(first.wait_for_text("USER ID:"));
  first.type_line("bob");
  ASSERT_TRUE(first.wait_until([&] { return first.file_exists("renamed"); }, "the rename"));

  screen_session second;
  write_standard_folder(second);
  ASSERT_TRUE(enter_menu(second, {first.path("msg.txt")}));
  EXPECT_EQ(e_copies(first).size(), 1u);
  for (const char* key : {"e", "m", "q", "1"}) {
    SCOPED_TRACE(key);
    const std::size_t mark = second.output_size();
    second.type(key);
    ASSERT_TRUE(notice_then_menu(
        second, "Another SEALKIT is working on this message; nothing was changed.", mark));
  }
  EXPECT_TRUE(second.double_calls("pgp").empty());
  EXPECT_TRUE(second.double_calls("editor").empty());
  EXPECT_EQ(first.read_file("msg.txt"), block_text);

  first.write_file("go", "");
  ASSERT_TRUE(first.wait_for_output(menu_status_off, first_mark));
  ASSERT_TRUE(first.wait_for_key_read());
  EXPECT_EQ(first.row_text(23).substr(0, 29), "Encrypted for: bob. U undoes.");
  EXPECT_EQ(first.read_file("msg.txt"), block_text);
  // Nothing of the command is left beside the message.
  EXPECT_TRUE(e_copies(first).empty());
  EXPECT_FALSE(first.file_exists(lock_file));

  ASSERT_TRUE(type_to_menu(second, "m"));
  EXPECT_EQ(second.double_calls("editor"), (calls{{first.path("msg.txt")}}));
  second.type(std::string(1, '\0'));
  EXPECT_EQ(second.wait_exit(), exited_with(0));
  first.type(std::string(1, '\0'));
  EXPECT_EQ(first.wait_exit(), exited_with(0));
}

// A SEALKIT killed while PGP wrote leaves its copy of the reply; the next
// start on that message puts it back when the message is missing or empty,
// wipes it when the message is the same, and otherwise keeps both: the copy
// under a name that says what it is, for U.
TEST(OneAtATime, CopyLeftByAKilledSealkitIsDealtWithAtTheNextStart) {
  struct {
    const char* what;
    const char* spoil;  // what the PGP does before SEALKIT is killed
    std::string message_after;
    const char* line;
  } cases[] = {
      {"emptied", ": > \"$5\"", std::string(standard_message_text),
       "An ended SEALKIT's copy of the message was put back: the message was empty."},
      {"removed", "rm -f \"$5\"", std::string(standard_message_text),
       "An ended SEALKIT's copy of the message was put back: the message was missing."},
      {"untouched", ":", std::string(standard_message_text),
       "An ended SEALKIT's copy of the message was removed; the message is as it was."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session killed;
    write_standard_folder(killed);
    killed.make_double("pgp", spoil_then_wait(c.spoil));
    ASSERT_NO_FATAL_FAILURE(kill_during_e(killed));
    ASSERT_EQ(e_copies(killed).size(), 1u);
    EXPECT_EQ(mode_of(killed, e_copies(killed)[0]), 0600);

    screen_session next;
    ASSERT_NO_FATAL_FAILURE(start_on(next, killed));
    EXPECT_EQ(next.row_text(1).substr(0, std::string(c.line).size()), c.line);
    EXPECT_EQ(killed.read_file("msg.txt"), c.message_after);
    EXPECT_TRUE(e_copies(killed).empty());
    EXPECT_TRUE(names_like(killed, ".msg.txt.sealkit-before-").empty());
    next.type("y");
    ASSERT_TRUE(next.wait_for_output(menu_status_off));
    ASSERT_TRUE(next.wait_for_key_read());
    next.type(std::string(1, '\0'));
    EXPECT_EQ(next.wait_exit(), exited_with(0));
  }
}

// The only whole copy is never deleted: a PGP that cut the message to its
// first line, killed with SEALKIT. The next start keeps the copy as
// ".msg.txt.sealkit-before-E", says so on one line, and U puts it back; a
// run that showed the line and ends wipes it (after U there is nothing left
// to wipe, and the text is unprotected again: key 0 asks).
TEST(OneAtATime, AChangedMessageKeepsTheKilledRunsCopyForU) {
  const std::string message = "Line one.\nLine two.\nLine three.\n";
  const std::string line =
      "Kept for U: the message as before E, in " + kept_before_e + ".";
  struct {
    const char* what;
    const char* keys;  // after the question
    const char* then;  // what the message holds when the run has ended
  } ends[] = {{"U puts it back", "yu", "whole"},
              {"key 0 ends the run: the copy is wiped", "y", "cut"},
              {"the editor after N: the copy is wiped", "n", "cut"}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    screen_session killed;
    write_standard_folder(killed);
    killed.write_file("msg.txt", message);
    killed.make_double("pgp", spoil_then_wait("head -n 1 \"$5\" > cut; cat cut > \"$5\""));
    ASSERT_NO_FATAL_FAILURE(kill_during_e(killed));
    ASSERT_EQ(killed.read_file("msg.txt"), "Line one.\n");

    screen_session next;
    ASSERT_NO_FATAL_FAILURE(start_on(next, killed));
    EXPECT_EQ(next.row_text(1).substr(0, line.size()), line);
    EXPECT_EQ(killed.read_file(kept_before_e), message);
    EXPECT_TRUE(e_copies(killed).empty());
    EXPECT_EQ(killed.read_file("msg.txt"), "Line one.\n");
    // A second name of the copy shows whether it was overwritten before it went.
    ASSERT_EQ(::link(killed.path(kept_before_e).c_str(), killed.path("seen").c_str()), 0);
    next.type(std::string(e.keys).substr(0, 1));
    if (std::string(e.keys) == "n") {
      EXPECT_EQ(next.wait_exit(), exited_with(0));  // the editor double ran in its place
    } else {
      ASSERT_TRUE(next.wait_for_output(menu_status_off));
      ASSERT_TRUE(next.wait_for_key_read());
      if (std::string(e.keys) == "yu") {
        const std::size_t mark = next.output_size();
        next.type("u");
        ASSERT_TRUE(next.wait_for_output(menu_status_off, mark));
        ASSERT_TRUE(next.wait_for_key_read());
        EXPECT_EQ(next.row_text(23).find("The message is back as it was before E."), 0u)
            << next.dump();
        EXPECT_EQ(killed.read_file("msg.txt"), message);
        next.type(std::string(1, '\0'));
        ASSERT_TRUE(next.wait_for_text("SEND IN CLEAR?"));
        ASSERT_TRUE(next.wait_for_key_read());
        next.type("y");
      } else {
        next.type(std::string(1, '\0'));
      }
      EXPECT_EQ(next.wait_exit(), exited_with(0));
    }
    EXPECT_EQ(killed.read_file("msg.txt"), std::string(e.then) == "whole" ? message : "Line one.\n");
    EXPECT_FALSE(killed.file_exists(kept_before_e));
    if (std::string(e.then) == "cut") {
      EXPECT_EQ(killed.read_file("seen"), std::string(message.size(), '\0'));
    }
  }
}

// The line about a kept copy stays on one row for a long message name: the
// name loses its middle, never the end that says what the copy is.
TEST(OneAtATime, TheKeptCopysLineFitsOneRowForALongName) {
  const std::string name = std::string(120, 'n') + ".txt";
  const std::string kept = "." + name + ".sealkit-before-E";
  screen_session killed;
  write_standard_folder(killed);
  killed.write_file(name, "Line one.\nLine two.\n");
  killed.make_double("pgp", spoil_then_wait("head -n 1 \"$5\" > cut; cat cut > \"$5\""));
  ASSERT_NO_FATAL_FAILURE(kill_during_e(killed, name));

  screen_session next;
  ASSERT_NO_FATAL_FAILURE(start_on(next, killed, name));
  const std::string row = next.row_text(1);
  EXPECT_EQ(row, "Kept for U: the message as before E, in .nnnnnnnnn...nnnnn.txt.sealkit-before-E.");
  EXPECT_EQ(next.row_text(2), std::string(80, ' '));
  EXPECT_EQ(killed.read_file(kept), "Line one.\nLine two.\n");
  next.type("n");
  EXPECT_EQ(next.wait_exit(), exited_with(0));
  EXPECT_FALSE(killed.file_exists(kept));
}

// What the start finds beside the message in a killed run's copy's name
// but that is no plain copy of it, or a message that is no plain file, is
// left as it is: never read (a FIFO would hang the start), never put back
// (a link would take the message's place), and a message of one byte is
// not an empty one.
TEST(OneAtATime, TheStartPutsBackOnlyPlainCopiesOverAnEmptyMessage) {
  const std::string copy = ".msg.txt.sealkit-copy-E.1-00000000";
  const struct {
    const char* what;
    const char* message;  // "fifo", or what msg.txt holds
    const char* copy;     // what is under the copy's name: "file", "link" (to a file), "fifo"
    const char* line;     // row 1's start
  } cases[] = {
      {"a FIFO in the message's place", "fifo", "file", ""},
      {"a link in the copy's place", "", "link", ""},
      {"a FIFO in the copy's place", "", "fifo", ""},
      {"a message of one byte", "x", "file", "Kept for U: the message as before E, in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    const std::string message = c.message;
    if (message == "fifo") {
      ::unlink(s.path("msg.txt").c_str());
      ASSERT_EQ(::mkfifo(s.path("msg.txt").c_str(), 0644), 0);
    } else {
      s.write_file("msg.txt", message);
    }
    const std::string kind = c.copy;
    if (kind == "link") {
      s.write_file("elsewhere", "The old text.\n");
      ASSERT_EQ(::symlink(s.path("elsewhere").c_str(), s.path(copy).c_str()), 0);
    } else if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(s.path(copy).c_str(), 0600), 0);
    } else {
      s.write_file(copy, "The old text.\n");
    }
    s.start({"msg.txt"});
    ASSERT_TRUE(s.wait_for_text(confirm_text));
    ASSERT_TRUE(s.wait_for_key_read());
    const std::string line = c.line;
    EXPECT_EQ(line.empty() ? s.row_text(1) : s.row_text(1).substr(0, line.size()),
              line.empty() ? std::string(80, ' ') : line);
    if (message != "fifo") {
      struct stat st {};
      ASSERT_EQ(::lstat(s.path("msg.txt").c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode));  // else reading it could hang
      EXPECT_EQ(s.read_file("msg.txt"), message);
    }
    if (kind != "file") {
      EXPECT_TRUE(s.file_exists(copy));
    }
    if (kind == "link") {
      EXPECT_EQ(s.read_file("elsewhere"), "The old text.\n");
    }
    s.type("n");
    EXPECT_EQ(s.wait_exit(), exited_with(0));
  }
}

// Several ended runs' files at one start: D's work files and the copies
// the same as the message are overwritten before they go (a second name of
// each shows zeros), and the one that differs, kept by a run killed after it
// showed it, is kept for U again, whichever comes first; U gives back the text as it was before S, whose
// clear text key 0 then asks about.
TEST(OneAtATime, EndedRunsFilesAreWipedAndTheChangedCopyIsKept) {
  screen_session s;
  write_standard_folder(s);
  s.write_file("msg.txt", "Now.\n");
  const std::string work = ".msg.txt.sealkit-D.1-00000000.1";
  s.write_file(work, "The secret.\n");
  ASSERT_EQ(::link(s.path(work).c_str(), s.path("work seen").c_str()), 0);
  for (const char* tag : {"1-00000001", "1-00000002", "1-00000003"})
    s.write_file(".msg.txt.sealkit-copy-E." + std::string(tag), "Now.\n");
  ASSERT_EQ(::link(s.path(".msg.txt.sealkit-copy-E.1-00000002").c_str(),
                   s.path("copy seen").c_str()),
            0);
  // Kept by a run that showed it and was killed before it ended.
  s.write_file(".msg.txt.sealkit-before-S", "Before S.\n");
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.row_text(1).substr(0, 66),
            "Kept for U: the message as before S, in .msg.txt.sealkit-before-S.");
  EXPECT_EQ(s.read_file(".msg.txt.sealkit-before-S"), "Before S.\n");
  EXPECT_TRUE(e_copies(s).empty());
  EXPECT_FALSE(s.file_exists(work));
  EXPECT_EQ(s.read_file("work seen"), std::string(12, '\0'));
  EXPECT_EQ(s.read_file("copy seen"), std::string(5, '\0'));
  EXPECT_EQ(s.read_file("msg.txt"), "Now.\n");
  s.type("y");
  ASSERT_TRUE(s.wait_for_output(menu_status_off));
  ASSERT_TRUE(s.wait_for_key_read());
  const std::size_t mark = s.output_size();
  s.type("u");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(result_line(s), "The message is back as it was before S.");
  EXPECT_EQ(s.read_file("msg.txt"), "Before S.\n");
  // Put back, it is nothing U could give again: U is no command now.
  s.type(std::string("u").append(1, '\0'));
  ASSERT_TRUE(s.wait_for_text("SEND IN CLEAR?"));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type("Y");  // as good as y
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// A second SEALKIT never removes a killed one's copy: A's E half-writes
// the message; B starts while A holds the lock and leaves A's copy; A is
// killed; B's E makes a copy of its own beside A's, which stays as it was.
TEST(OneAtATime, ASecondInstanceNeverTouchesAKilledOnesCopy) {
  screen_session a;
  write_standard_folder(a);
  a.make_double("pgp", spoil_then_wait("printf 'half' > \"$5\""));
  ASSERT_TRUE(enter_menu(a));
  a.type("e");
  ASSERT_TRUE(a.wait_for_text("USER ID:"));
  a.type_line("bob");
  ASSERT_TRUE(a.wait_until([&] { return a.file_exists("spoilt"); }, "A's PGP"));

  screen_session b;
  write_standard_folder(b);
  b.make_double("pgp", "printf '%s\\n' '-----BEGIN PGP MESSAGE-----' '' 'hQEMA' "
                       "'-----END PGP MESSAGE-----' > \"$5\"; ls -a " + a.dir() + " > seen");
  ASSERT_TRUE(enter_menu(b, {a.path("msg.txt")}));
  const std::vector<std::string> as_copy = e_copies(a);
  ASSERT_EQ(as_copy.size(), 1u);
  a.send_signal(SIGKILL);
  EXPECT_EQ(a.wait_exit(), killed_by(SIGKILL));
  a.write_file("go", "");

  const std::size_t mark = b.output_size();
  b.type("e");
  ASSERT_TRUE(b.wait_for_text("USER ID:"));
  b.type_line("bob");
  ASSERT_TRUE(b.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(b.wait_for_key_read());
  // B's PGP ran beside a copy of B's own, and A's is as A left it.
  const std::string seen = b.read_file("seen");
  EXPECT_NE(seen.find(as_copy[0]), std::string::npos) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n') > 0, true);
  EXPECT_EQ(e_copies(a), as_copy);
  EXPECT_EQ(a.read_file(as_copy[0]), standard_message_text);
  b.type(std::string(1, '\0'));
  EXPECT_EQ(b.wait_exit(), exited_with(0));
}

// An ended run's D work file alone, with no copy of the message beside it,
// is still wiped at the start.
TEST(OneAtATime, AnEndedRunsWorkFileAloneIsWipedAtTheStart) {
  screen_session s;
  write_standard_folder(s);
  const std::string work = ".msg.txt.sealkit-D.1-00000000.1";
  s.write_file(work, "The secret.\n");
  ASSERT_EQ(::link(s.path(work).c_str(), s.path("work seen").c_str()), 0);
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_FALSE(s.file_exists(work));
  EXPECT_EQ(s.read_file("work seen"), std::string(12, '\0'));
  s.type("y");
  ASSERT_TRUE(s.wait_for_output(menu_status_off));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// Decrypted text never outlives its run: SEALKIT killed while PGP has
// written the text into D's work file; the next start on the reply wipes it.
TEST(OneAtATime, DecryptedTextOfAKilledDIsWipedAtTheNextStart) {
  screen_session killed;
  write_standard_folder(killed);
  killed.write_file("msg.txt", "> -----BEGIN PGP MESSAGE-----\n>\n> hQ==\n> -----END PGP MESSAGE-----\n");
  killed.make_double("pgp", spoil_then_wait("printf 'The secret.\\n' > \"$3\""));
  ASSERT_TRUE(enter_menu(killed));
  killed.type("d");
  ASSERT_TRUE(killed.wait_until([&] { return killed.file_exists("spoilt"); }, "PGP's text"));
  const std::vector<std::string> work = names_like(killed, ".msg.txt.sealkit-D.");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(killed.read_file(work[0]), "The secret.\n");
  EXPECT_EQ(mode_of(killed, work[0]), 0600);
  killed.send_signal(SIGKILL);
  EXPECT_EQ(killed.wait_exit(), killed_by(SIGKILL));
  killed.write_file("go", "");

  screen_session next;
  ASSERT_NO_FATAL_FAILURE(start_on(next, killed));
  EXPECT_TRUE(names_like(killed, ".msg.txt.sealkit-D.").empty());
  next.type("y");
  ASSERT_TRUE(next.wait_for_output(menu_status_off));
  ASSERT_TRUE(next.wait_for_key_read());
  next.type(std::string(1, '\0'));
  EXPECT_EQ(next.wait_exit(), exited_with(0));
}

// A run's mark is more than its process ID: a D work file of a killed run
// whose process ID this run has now (after a restart, in a container) is
// another run's, and the next D wipes it.
TEST(OneAtATime, AKilledRunWithThisRunsProcessIdIsAnotherRun) {
  screen_session s;
  write_standard_folder(s);
  s.write_file("msg.txt", "> -----BEGIN PGP MESSAGE-----\n>\n> hQ==\n> -----END PGP MESSAGE-----\n");
  ASSERT_TRUE(enter_menu(s));
  const std::string work = ".msg.txt.sealkit-D." + std::to_string(s.pid()) + "-00000000.1";
  s.write_file(work, "The secret.\n");
  s.type("d");
  ASSERT_TRUE(s.wait_until([&] { return !s.file_exists(work); }, "the old work file's wipe"));
  s.send_signal(SIGKILL);
  EXPECT_EQ(s.wait_exit(), killed_by(SIGKILL));
}

// The text in memory never reaches the disk as a core file: SEALKIT runs
// with core dumps off, and so does every program it starts.
TEST(OneAtATime, CoreDumpsAreOff) {
  // Allowed as far as this test may, so that SEALKIT's own limit shows.
  rlimit found {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &found), 0);
  rlimit allowed = found;
  allowed.rlim_cur = found.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  struct put_back {
    rlimit limit;
    ~put_back() { ::setrlimit(RLIMIT_CORE, &limit); }
  } restored{found};
  ASSERT_NE(allowed.rlim_cur, 0u) << "core dumps cannot be allowed here: the test shows nothing";

  screen_session s;
  write_standard_folder(s);
  s.make_double("editor", "grep 'Max core file size' /proc/$$/limits > limits");
  ASSERT_TRUE(enter_menu(s));
  const std::string limits = s.read_file("/proc/" + std::to_string(s.pid()) + "/limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos)
      << limits;
  ASSERT_TRUE(type_to_menu(s, "m"));
  EXPECT_NE(s.read_file("limits").find("0                    0"), std::string::npos);
  s.type(std::string(1, '\0'));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

namespace {

// A message the user may write in a folder the user may not (the folder
// is root's, or made read-only when the test is not root): no lock can be
// made beside it.
void message_in_locked_folder(screen_session& s) {
  write_standard_folder(s);
  s.run_unprivileged();
  ASSERT_EQ(::mkdir(s.path("ro").c_str(), 0755), 0);
  s.write_file("ro/msg.txt", standard_message_text, 0666);
  ASSERT_EQ(::chmod(s.path("ro/msg.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(s.path("ro").c_str(), 0555), 0);
}

}  // namespace

// With the message writable but its folder not, the lock is made in the
// user's own runtime folder: a second SEALKIT's M is refused while the
// first one's editor works on the message.
TEST(OneAtATime, AFolderThatCannotBeWrittenStillLocksTheMessage) {
  screen_session first;
  ASSERT_NO_FATAL_FAILURE(message_in_locked_folder(first));
  first.unset_env("XDG_RUNTIME_DIR");
  first.make_double("editor", ": > " + first.path("editing") +
                                  "; while [ ! -e " + first.path("go") + " ]; do sleep 0.05; done");
  ASSERT_TRUE(enter_menu(first, {first.path("ro/msg.txt")}));
  first.type("m");
  ASSERT_TRUE(first.wait_until([&] { return first.file_exists("editing"); }, "the editor"));

  screen_session second;
  write_standard_folder(second);
  second.run_unprivileged();
  second.unset_env("XDG_RUNTIME_DIR");
  ASSERT_TRUE(enter_menu(second, {first.path("ro/msg.txt")}));
  const std::size_t mark = second.output_size();
  second.type("m");
  ASSERT_TRUE(notice_then_menu(
      second, "Another SEALKIT is working on this message; nothing was changed.", mark));
  EXPECT_TRUE(second.double_calls("editor").empty());
  second.type(std::string(1, '\0'));
  EXPECT_EQ(second.wait_exit(), exited_with(0));

  first.write_file("go", "");
  ASSERT_TRUE(first.wait_for_output(menu_status_off));
  ASSERT_TRUE(first.wait_for_key_read());
  first.type(std::string(1, '\0'));
  EXPECT_EQ(first.wait_exit(), exited_with(0));
}

// Without a lock the start cannot know that no other SEALKIT is at work on
// the message (one may hold its lock where this one cannot look), so it
// touches nothing that ended runs seem to have left beside it.
TEST(OneAtATime, WithoutAnyLockTheStartLeavesOtherRunsFilesAlone) {
  screen_session s;
  ASSERT_NO_FATAL_FAILURE(message_in_locked_folder(s));
  ASSERT_EQ(::chmod(s.path("ro").c_str(), 0777), 0);
  const std::string work = "ro/.msg.txt.sealkit-D.1-00000000.1";
  const std::string copy = "ro/.msg.txt.sealkit-copy-E.1-00000000";
  s.write_file(work, "The secret.\n", 0666);
  s.write_file(copy, "Before E.\n", 0666);
  ASSERT_EQ(::chmod(s.path(work).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(s.path(copy).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(s.path("ro").c_str(), 0555), 0);
  s.unset_env("XDG_RUNTIME_DIR");
  s.set_env("TMPDIR", s.path("ro"));
  s.start({s.path("ro/msg.txt")});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.row_text(1), std::string(80, ' '));
  EXPECT_EQ(s.read_file(work), "The secret.\n");
  EXPECT_EQ(s.read_file(copy), "Before E.\n");
  EXPECT_EQ(s.read_file("ro/msg.txt"), standard_message_text);
  s.type("n");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// In a folder that cannot be written (the lock in the runtime folder), a
// changed copy cannot take its kept name: the line names it as it is.
TEST(OneAtATime, AKeptCopyThatCannotBeRenamedIsNamedAsItIs) {
  screen_session s;
  ASSERT_NO_FATAL_FAILURE(message_in_locked_folder(s));
  ASSERT_EQ(::chmod(s.path("ro").c_str(), 0777), 0);
  const std::string copy = ".msg.txt.sealkit-copy-E.1-00000000";
  s.write_file("ro/" + copy, "Before E.\n");
  ASSERT_EQ(::chmod(s.path("ro").c_str(), 0555), 0);
  s.unset_env("XDG_RUNTIME_DIR");
  s.start({s.path("ro/msg.txt")});
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  const std::string line = "Kept for U: the message as before E, in " + copy + ".";
  EXPECT_EQ(s.row_text(1).substr(0, line.size()), line);
  EXPECT_EQ(s.read_file("ro/" + copy), "Before E.\n");
  s.type("n");
  EXPECT_EQ(s.wait_exit(), exited_with(0));
}

// When no lock can be made anywhere, every command that changes the
// message is refused with the reason; L and key 0 still run.
TEST(OneAtATime, WithoutAnyLockNothingChangesTheMessage) {
  screen_session s;
  ASSERT_NO_FATAL_FAILURE(message_in_locked_folder(s));
  s.unset_env("XDG_RUNTIME_DIR");
  s.set_env("TMPDIR", s.path("ro"));  // no folder of the user's can be made there
  ASSERT_TRUE(enter_menu(s, {s.path("ro/msg.txt")}));
  const unsigned user = ::geteuid() == 0 ? 65534 : ::geteuid();
  const std::string refusal =
      "Nothing was changed: no lock against a second SEALKIT can be made for the message "
      "(beside it: Permission denied; " +
      s.path("ro") + "/sealkit-" + std::to_string(user) + ": Permission denied).";
  for (const char* key : {"m", "c", "e", "s", "d", "q", "1", "p", "k"}) {
    SCOPED_TRACE(key);
    const std::size_t mark = s.output_size();
    s.type(key);
    if (std::string(key) == "k") {
      // Asked first, as ever; the lock is what refuses the wipe.
      ASSERT_TRUE(s.wait_for_output("WIPE THE MESSAGE?", mark));
      ASSERT_TRUE(s.wait_for_key_read());
      s.type("y");
    }
    ASSERT_TRUE(notice_then_menu(s, refusal, mark)) << s.dump();
  }
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_TRUE(s.double_calls("speller").empty());
  EXPECT_TRUE(s.double_calls("pgp").empty());
  EXPECT_EQ(s.read_file("ro/msg.txt"), standard_message_text);

  // L changes nothing and needs no lock: PGP lists the keys.
  const std::size_t mark = s.output_size();
  s.type("l");
  ASSERT_TRUE(s.wait_for_output("emove a key", mark));
  ASSERT_TRUE(type_to_menu(s, "q"));
  EXPECT_EQ(s.double_calls("pgp"), (calls{{"-kv", "pubring.pgp"}}));
  ASSERT_TRUE(leave_menu(s));
  EXPECT_EQ(s.read_file("ro/msg.txt"), standard_message_text);
}
