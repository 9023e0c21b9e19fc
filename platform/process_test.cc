/*
 * Checks the process service on POSIX at two levels. The search tests hand search_program a fake
 * attempt that records each candidate and answers from a map, so no program is started. The Spawn
 * tests write small shell scripts into a scratch directory, run them through spawn_and_wait or
 * exec_in_place, and judge by exit code, reason text, output files and signal state. Tests that
 * alter PATH or signal dispositions put them back in their own body, since later tests share the
 * process; two work in a forked child instead.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One search: which candidates were attempted, and what the search gave.
struct search_run {
  // In order of attempt, including the candidate that ended the search.
  std::vector<std::string> tried;
  int result;
};

// Attempts answer from outcomes; a candidate not listed is missing (ENOENT).
search_run search(std::string_view name, const char* path,
                  const std::map<std::string, int>& outcomes = {}) {
  search_run run;
  run.result = search_program(name, path, [&](const std::string& candidate) {
    // Recorded before the answer is looked up, so failed candidates appear too and the last entry
    // shows where the attempts stopped.
    run.tried.push_back(candidate);
    auto it = outcomes.find(candidate);
    return it == outcomes.end() ? ENOENT : it->second;
  });
  return run;
}

using list = std::vector<std::string>;

}  // namespace

TEST(SearchProgram, BareNameIsLookedForInPathDirectoriesInOrder) {
  // /a/pgp is not listed and answers ENOENT, then /b/pgp answers 0 and ends the search, so the
  // empty entry and /c are not reached. The entry "/b/" must give "/b/pgp", without a doubled
  // slash.
  search_run found = search("pgp", "/a:/b/:/c", {{"/b/pgp", 0}});
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.tried, (list{"/a/pgp", "/b/pgp"}));

  // Nowhere: every directory tried, never the current directory.
  search_run missing = search("pgp", "/a:/b");
  EXPECT_EQ(missing.result, ENOENT);
  EXPECT_EQ(missing.tried, (list{"/a/pgp", "/b/pgp"}));
}

TEST(SearchProgram, NameWithSlashIsTriedAsWrittenOnly) {
  struct row {
    const char* name;
    int outcome;
  } rows[] = {
      {"pgp/pgp", ENOENT},
      {"./pgp", ENOENT},
      {"/usr/bin/pgp", EACCES},
      {"/usr/bin/pgp", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The ENOENT rows matter most: for a bare name that answer would move the search on to /a and
    // /b, but here it must be the final result after one attempt.
    search_run run = search(r.name, "/a:/b", {{r.name, r.outcome}});
    EXPECT_EQ(run.result, r.outcome);
    EXPECT_EQ(run.tried, (list{r.name}));
  }
}

TEST(SearchProgram, OnlyMissingFileOrDirectoryGoesOnToTheNextEntry) {
  // "Permission denied" in the first directory ends the search although the
  // second one holds the program.
  search_run denied = search("pgp", "/a:/b", {{"/a/pgp", EACCES}, {"/b/pgp", 0}});
  EXPECT_EQ(denied.result, EACCES);
  EXPECT_EQ(denied.tried, (list{"/a/pgp"}));

  // ENOEXEC is not one of the two codes that let the search go on, so /b/pgp is not reached
  // although it would answer 0.
  search_run bad_format = search("pgp", "/a:/b", {{"/a/pgp", ENOEXEC}, {"/b/pgp", 0}});
  EXPECT_EQ(bad_format.result, ENOEXEC);
  EXPECT_EQ(bad_format.tried, (list{"/a/pgp"}));

  // A PATH entry that is a file, not a directory, is passed over.
  search_run not_dir = search("pgp", "/a:/b", {{"/a/pgp", ENOTDIR}, {"/b/pgp", 0}});
  EXPECT_EQ(not_dir.result, 0);
  EXPECT_EQ(not_dir.tried, (list{"/a/pgp", "/b/pgp"}));

  // The result is that of the last attempt.
  search_run last = search("pgp", "/a:/b", {{"/a/pgp", ENOENT}, {"/b/pgp", ENOTDIR}});
  // ENOENT came first and ENOTDIR second, so the later code is handed back as it is, not turned
  // into a general "not found".
  EXPECT_EQ(last.result, ENOTDIR);
}

TEST(SearchProgram, EmptyNameOrNoPathFailsWithoutAnAttempt) {
  search_run empty = search("", "/a:/b");
  EXPECT_EQ(empty.result, ENOENT);
  // The result alone proves little, because the fake attempt would answer ENOENT as well; the
  // empty list shows that the search failed by itself.
  EXPECT_TRUE(empty.tried.empty());

  search_run empty_no_path = search("", nullptr);
  EXPECT_EQ(empty_no_path.result, ENOENT);
  EXPECT_TRUE(empty_no_path.tried.empty());

  search_run unset = search("pgp", nullptr);
  EXPECT_EQ(unset.result, ENOENT);
  EXPECT_TRUE(unset.tried.empty());

  // With PATH unset a name with a directory part still starts.
  search_run direct = search("/bin/pgp", nullptr, {{"/bin/pgp", 0}});
  EXPECT_EQ(direct.result, 0);
  EXPECT_EQ(direct.tried, (list{"/bin/pgp"}));
}

TEST(SearchProgram, EmptyEntryMeansTheCurrentDirectory) {
  // An empty path is one empty entry, unlike a null one, and so gives one attempt. "/a::/b" splits
  // into "/a", "" and "/b", which gives three candidates.
  struct row {
    const char* path;
    list tried;
  } rows[] = {
      {"", {"./pgp"}},
      {":/b", {"./pgp", "/b/pgp"}},
      {"/a:", {"/a/pgp", "./pgp"}},
      {"/a::/b", {"/a/pgp", "./pgp", "/b/pgp"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    // No outcomes are passed, so each candidate is missing and the search walks the whole path.
    search_run run = search("pgp", r.path);
    EXPECT_EQ(run.result, ENOENT);
    EXPECT_EQ(run.tried, r.tried);
  }
}

TEST(SearchProgram, OverLongCandidateEndsTheSearchWithArgumentListTooBig) {
  const std::string name = "pgp";
  // "/" + dir + "/" + name is exactly PATH_MAX characters: still tried.
  const std::string fits = "/" + std::string(PATH_MAX - 2 - name.size(), 'd');
  // Its candidate comes to PATH_MAX + 1 characters. With a PATH_MAX of 4096, fits has 4092
  // characters and gives a candidate of 4096, while this one gives 4097.
  const std::string too_long = fits + "d";
  ASSERT_EQ((fits + "/" + name).size(), static_cast<std::size_t>(PATH_MAX));

  std::string path = "/a:" + fits + ":" + too_long + ":/b";
  search_run run = search(name, path.c_str(), {{"/b/pgp", 0}});
  EXPECT_EQ(run.result, E2BIG);
  // The over-long candidate is absent because its length is checked before the attempt, and /b/pgp
  // is absent because E2BIG ends the search rather than skipping the entry.
  EXPECT_EQ(run.tried, (list{"/a/pgp", fits + "/pgp"}));
}

TEST(SpawnErrorText, EveryReasonHasTheSystemsText) {
  struct row {
    int error;
    const char* text;
  } rows[] = {
      {ENOENT, "No such file or directory"},
      {ENOTDIR, "No such file or directory"},
      {E2BIG, "Argument list too big"},
      {ENOEXEC, "Exec format error"},
      {ENOMEM, "Not enough memory"},
      {EACCES, "Permission denied"},
      {EPERM, "Permission denied"},
      {ETXTBSY, "Permission denied"},
      {EISDIR, "Permission denied"},
      {EXDEV, "Cross-device link"},
      {EINVAL, "Invalid argument"},
      {ENAMETOOLONG, "Invalid argument"},
      {ELOOP, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EBADF, "Bad file number"},
      {EIO, "unknown error"},
      {ECHILD, "unknown error"},
      {0, "unknown error"},
      {-1, "unknown error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.error);
    // Compares the characters, since equal string literals need not share an address.
    EXPECT_STREQ(spawn_error_text(r.error), r.text);
  }
}

namespace {

// A scratch directory holding the programs one test starts.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the X's in place. If it fails, the ASSERT
    // makes googletest skip the test body, so no test runs with dir_ unset.
    char dir[] = "/tmp/skproc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement. A script still open for
    // writing could fail to start with ETXTBSY.
    std::ofstream(path, std::ios::binary) << text;
    // chmod sets the mode exactly, whatever the umask. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string script(const std::string& name, const std::string& body) {
    return file(name, "#!/bin/sh\n" + body, 0755);
  }
  // A file that cannot be opened reads as an empty string, so a missing output file shows up as a
  // mismatch with the expected text.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The exit code, or -1 with the reason in why.
  int spawn(const std::string& path, const std::vector<std::string>& args, std::string& why,
            int stdout_fd = -1) {
    // spawn_and_wait takes argv as the whole list, so the path goes in first as argv[0].
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    const platform::result<int> ended = spawn_and_wait(path, argv, stdout_fd);
    if (ended) return *ended;
    // Set only on failure; after a successful start the caller's string keeps its old content. The
    // -1 cannot be mistaken for an exit code, which is not negative.
    why = ended.why();
    return -1;
  }

  std::string dir_;
};

}  // namespace

TEST_F(Spawn, StartsThatFailGiveTheirReason) {
  std::filesystem::create_directory(dir_ + "/folder");
  struct row {
    std::string path;
    const char* text;
  } rows[] = {
      {dir_ + "/missing", "No such file or directory"},
      {dir_ + "/missing/pgp", "No such file or directory"},
      {dir_ + "/folder", "Permission denied"},
      {file("not-executable", "#!/bin/sh\nexit 0\n", 0644), "Permission denied"},
      // No "#!" and no program header: never run through a shell.
      {file("plain-text", "echo started > started\n", 0755), "Exec format error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    std::string why;
    EXPECT_EQ(spawn(r.path, {}, why), -1);
    EXPECT_EQ(why, r.text);
  }
  // Had a shell run plain-text, its relative redirection would have created "started" in the
  // current directory, so both that and the scratch directory are checked.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/started"));
  EXPECT_FALSE(std::filesystem::exists("started"));
}

TEST_F(Spawn, ReturnsTheExitCodeOr128PlusTheSignal) {
  std::string error;
  EXPECT_EQ(spawn(script("three", "exit 3\n"), {}, error), 3);
  EXPECT_EQ(spawn(script("zero", "exit 0\n"), {}, error), 0);
  // The "exit 0" is reached only if the signal does not kill the shell. SIGTERM is 15, so the
  // expected value is 143.
  EXPECT_EQ(spawn(script("term", "kill -TERM $$\nexit 0\n"), {}, error), 128 + SIGTERM);
}

TEST_F(Spawn, EachArgumentArrivesWholeAndOutputGoesToTheGivenDescriptor) {
  const std::string out_path = dir_ + "/out";
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  const std::string prog =
      script("args", "printf '%s|%s\\n' \"$0\" \"$#\"\nfor a; do printf '[%s]\\n' \"$a\"; done\n");
  std::string error;
  EXPECT_EQ(spawn(prog, {"two words", "", "-sta", " lead", "trail "}, error, out), 0);
  close(out);
  // The 5 is the script's "$#": the empty argument counts and argv[0] does not. The brackets make
  // leading and trailing blanks visible.
  EXPECT_EQ(read(out_path), prog + "|5\n[two words]\n[]\n[-sta]\n[ lead]\n[trail ]\n");
}

TEST_F(Spawn, BareNameIsFoundThroughPath) {
  script("found-in-path", "exit 7\n");
  const char* old = getenv("PATH");
  // A copy, because setenv may invalidate the pointer from getenv. The optional keeps an unset
  // PATH apart from an empty one.
  std::optional<std::string> saved;
  if (old) saved = old;
  setenv("PATH", ("/nonexistent:" + dir_).c_str(), 1);
  const platform::result<int> code = spawn_and_wait("found-in-path", {"found-in-path"}, -1);
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise let the
  // changed PATH reach later tests.
  if (saved)
    setenv("PATH", saved->c_str(), 1);
  else
    unsetenv("PATH");
  ASSERT_TRUE(code) << code.why();
  EXPECT_EQ(*code, 7);
}

namespace {
// A signal handler may portably write only such simple objects; volatile makes the test read the
// value afresh.
volatile sig_atomic_t interrupts = 0;
void count_interrupt(int) { interrupts = interrupts + 1; }
}  // namespace

TEST_F(Spawn, InterruptAndQuitAreIgnoredWhileWaitingAndDefaultInTheChild) {
  struct sigaction mine {}, old_int {}, old_quit {};
  // A counting handler makes a delivered signal visible without ending the test program.
  mine.sa_handler = count_interrupt;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &old_int), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &mine, &old_quit), 0);
  interrupts = 0;

  std::string error;
  // A Ctrl-C reaches the whole foreground group: the program, not us.
  EXPECT_EQ(spawn(script("to-parent", "kill -INT $PPID\nkill -QUIT $PPID\nexit 4\n"), {}, error),
            4);
  // The script sent both signals to its parent, this process. Ignored signals are discarded rather
  // than held back, so the handler must not run even after it is restored.
  EXPECT_EQ(interrupts, 0);
  // The program itself gets the default action although we ignore them.
  EXPECT_EQ(spawn(script("int-self", "kill -INT $$\nexit 0\n"), {}, error), 128 + SIGINT);
  // The default action of SIGQUIT also dumps core; the ulimit keeps a core file from being
  // written. The expected value is 128 + 3 = 131.
  EXPECT_EQ(spawn(script("quit-self", "ulimit -c 0\nkill -QUIT $$\nexit 0\n"), {}, error), 128 + SIGQUIT);

  // Our own dispositions are back afterwards, also after a failed start.
  EXPECT_EQ(spawn(dir_ + "/missing", {}, error), -1);
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, count_interrupt);
  ASSERT_EQ(sigaction(SIGQUIT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, count_interrupt);
  // raise returns only after the handler has run, so the count can be read at once. It also shows
  // that SIGINT was not left blocked.
  raise(SIGINT);
  EXPECT_EQ(interrupts, 1);

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

TEST_F(Spawn, InterruptAndQuitIgnoredBeforeStayIgnoredInTheChild) {
  // As a shell starts a program in the background: both already ignored.
  const std::string prog = script("self", "kill -INT $$\nkill -QUIT $$\nexit 6\n");
  // The signals are ignored in a forked child, so the test program's own dispositions stay as they
  // were.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    const platform::result<int> code = spawn_and_wait(prog, {prog}, -1);
    // Exit code 6 is reached only when the script survives both signals. _exit leaves without
    // running the test framework's cleanup or flushing buffers copied from the parent.
    _exit(code && *code == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program died of a signal it should have ignored";
}

TEST_F(Spawn, ChildStatusIsKeptWhenChildSignalIsIgnored) {
  struct sigaction ignore {}, old {};
  // With SIGCHLD ignored the kernel discards the status of ended children and a plain waitpid
  // fails with ECHILD, so the 5 below arrives only if spawn_and_wait guards against that.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  std::string error;
  EXPECT_EQ(spawn(script("five", "exit 5\n"), {}, error), 5);
  sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(Spawn, ExecInPlaceReturnsOnlyOnFailureWithTheReason) {
  // Called in the test process itself, which works only because each of these calls must fail; one
  // that succeeded would replace the test program.
  EXPECT_EQ(exec_in_place(dir_ + "/missing", {"missing"}).why, spawn_error_text(ENOENT));
  const std::string text = file("plain-text", "echo started\n", 0755);
  EXPECT_EQ(exec_in_place(text, {text}).why, spawn_error_text(ENOEXEC));
  EXPECT_EQ(exec_in_place("", {""}).why, spawn_error_text(ENOENT));
}

TEST_F(Spawn, ExecInPlaceReplacesTheProcess) {
  const std::string out_path = dir_ + "/replaced";
  // Writes its first argument next to itself, so the blank in "message file.txt" shows whether the
  // argument arrived in one piece.
  const std::string prog = script("editor", "printf '%s\\n' \"$1\" > \"$0.out\"\nexit 6\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    exec_in_place(prog, {prog, "message file.txt"});
    // Reached only when the exec failed. 100 differs from the script's 6, so the parent can tell
    // the two apart.
    _exit(100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // An exec keeps the process id, so waiting for the forked child gives the script's own exit
  // code.
  EXPECT_EQ(WEXITSTATUS(status), 6);
  EXPECT_EQ(read(prog + ".out"), "message file.txt\n");
}
