// One run of a program in gpg's place: what run_gpg hands it on each
// descriptor, what it takes back, and how the end is told.
#include "driver/gpg_run.h"
#include "driver/fake_gpg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The script finds the status descriptor at 3 and the command descriptor at 4. It reads its answer
// before it copies standard input, which fixes the order of the output checked below.
TEST(GpgRun, StatusQuestionsInputOutputAndItsLastWords) {
  fake_gpg gpg(
      "echo '[GNUPG:] USERID_HINT ABC Alice' >&3\n"
      "echo 'not a status line' >&3\n"
      "echo '[GNUPG:] GET_HIDDEN passphrase.enter' >&3\n"
      "read answer <&4\n"
      "echo \"answer:$answer\"\n"
      "cat\n"
      "echo 'gpg: first words' >&2\n"
      "echo 'gpg: last words.' >&2\n"
      "echo '[GNUPG:] PLAINTEXT' >&3\n"
      "exit 3\n");
  std::vector<std::string> pieces = {"fed ", "in two pieces\n"};
  std::size_t next = 0;
  std::string output;
  std::vector<std::string> statuses;
  gpg_job job;
  job.args = {"--decrypt"};
  job.on_input = [&]() -> std::string_view {
    // The empty piece ends gpg's input; without it cat would wait for more and the run would not
    // end.
    if (next == pieces.size()) return {};
    return pieces[next++];
  };
  job.on_output = [&](std::string_view piece) { output.append(piece); };
  job.on_status = [&](const gpg_status& st) {
    statuses.push_back(std::string(st.keyword) + "|" + std::string(st.args));
  };
  job.on_question = [&](const gpg_status& st) -> std::optional<secret_buffer> {
    EXPECT_EQ(st.args, "passphrase.enter");
    return secret_buffer::of("secret phrase");
  };
  const gpg_end end = run_gpg(gpg.path(), job);
  EXPECT_EQ(output, "answer:secret phrase\nfed in two pieces\n");
  // The line without the prefix never reaches on_status, and a keyword with nothing after it
  // arrives with empty args, hence "PLAINTEXT|".
  EXPECT_EQ(statuses, (std::vector<std::string>{"USERID_HINT|ABC Alice",
                                                "GET_HIDDEN|passphrase.enter", "PLAINTEXT|"}));
  EXPECT_TRUE(end.started && end.exited);
  EXPECT_EQ(end.value, 3);
  EXPECT_FALSE(end.ok());
  // The later log line replaces "first words", and its full stop is trimmed.
  EXPECT_EQ(end.last_message, "last words");
  EXPECT_EQ(end.failure(), "gpg ended with exit code 3: last words");
  EXPECT_EQ(end.failure(true), "");
}

// With no on_question set, the question counts as unanswered and the command descriptor is closed.
// The script's read then meets end of file and fails, which takes the else branch and still ends
// with 0.
TEST(GpgRun, NoAnswerClosesTheCommandDescriptor) {
  fake_gpg gpg(
      "echo '[GNUPG:] GET_BOOL untrusted_key.override' >&3\n"
      "if read answer <&4; then echo \"got $answer\"; else echo 'no answer'; fi\n");
  std::string output;
  gpg_job job;
  job.on_output = [&](std::string_view piece) { output.append(piece); };
  const gpg_end end = run_gpg(gpg.path(), job);
  EXPECT_EQ(output, "no answer\n");
  EXPECT_TRUE(end.ok());
}

TEST(GpgRun, OutputToAnOpenFile) {
  fake_gpg gpg("echo \"args: $*\"\n");
  const std::string out = gpg.file("out");
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  gpg_job job;
  job.args = {"--armor", "--output", "-"};
  job.output_fd = fd;
  const gpg_end end = run_gpg(gpg.path(), job);
  // The descriptor stays the caller's through the run, so it is closed here, once gpg has ended.
  close(fd);
  EXPECT_TRUE(end.ok());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  // The descriptors and shared options come first, the job's own last.
  EXPECT_EQ(text.str(),
            "args: --status-fd 3 --command-fd 4 --no-tty --charset utf8 "
            "--exit-on-status-write-error --armor --output -\n");
}

// For a run ended by a signal, value holds the signal's number and exited is false; otherwise
// value is the exit code. The first script kills its own shell to get there.
TEST(GpgRun, EndsThatAreNoSuccess) {
  struct row {
    const char* body;
    bool exited;
    int value;
    const char* why;
  } rows[] = {
      {"kill -TERM $$\n", false, 15, "gpg was killed by signal 15"},
      {"exit 2\n", true, 2, "gpg ended with exit code 2"},
  };
  for (const auto& r : rows) {
    fake_gpg gpg(r.body);
    const gpg_end end = run_gpg(gpg.path(), gpg_job{});
    EXPECT_TRUE(end.started) << r.body;
    EXPECT_EQ(end.exited, r.exited) << r.body;
    EXPECT_EQ(end.value, r.value) << r.body;
    EXPECT_EQ(end.failure(), r.why) << r.body;
  }
  // A path that cannot be run and an empty path are told apart by their text: only the empty one
  // is reported as not found along PATH.
  const gpg_end missing = run_gpg("/nonexistent/gpg", gpg_job{});
  EXPECT_EQ(missing.failure(), "gpg could not be started");
  const gpg_end none = run_gpg("", gpg_job{});
  EXPECT_FALSE(none.started);
  EXPECT_EQ(none.failure(), "gpg was not found along PATH");
}

// Does nothing when called; it is there so that SIGINT has a handler, neither the default action
// nor ignored.
void on_signal(int) {}

// gpg starts as from a plain shell, whatever this program handles, ignores
// or blocks (its handlers must never run in a child that may share its
// memory); this program's own mask is as it was after the start.
TEST(GpgRun, StartsWithPlainSignalsAndLeavesOursAsTheyWere) {
  // Not a shell, which would clear the mask it was given.
  fake_gpg gpg("");
  const std::string program = gpg.file("gpg.pl");
  // The script prints its own blocked and ignored signal sets as the kernel lists them. The
  // temporary stream closes at the end of this statement, so the file is complete, and no longer
  // open for writing, before it is run.
  std::ofstream(program) << "#!/usr/bin/perl\nopen(my $f, '<', '/proc/self/status');\n"
                            "while (<$f>) { print if /^Sig(Blk|Ign)/ }\n";
  chmod(program.c_str(), 0700);
  // Three signals cover the three cases: SIGINT is handled, SIGPIPE ignored and SIGTERM blocked.
  // The old settings are kept, as they belong to the whole test process.
  struct sigaction handled {}, ignored {}, old_int {}, old_pipe {};
  handled.sa_handler = on_signal;
  ignored.sa_handler = SIG_IGN;
  sigaction(SIGINT, &handled, &old_int);
  sigaction(SIGPIPE, &ignored, &old_pipe);
  sigset_t term, before, after;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);

  std::string out;
  gpg_job job;
  job.on_output = [&](std::string_view piece) { out += piece; };
  const gpg_end end = run_gpg(program, job);
  // One call does two things: it puts the first mask back and stores in after the mask as run_gpg
  // left it. All is restored before the checks, since a failed ASSERT leaves the test at once.
  pthread_sigmask(SIG_SETMASK, &before, &after);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  EXPECT_TRUE(end.ok()) << end.failure();
  EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
  // (perl ignores SIGFPE itself)
  const std::size_t ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  // "SigIgn:\t" is 8 characters long and 16 hex digits follow. Signal n is bit n - 1, so SIGPIPE,
  // 13, is bit 12, or 0x1000.
  const unsigned long long ignored_set = std::stoull(out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored_set >> (SIGPIPE - 1) & 1, 0u) << out;
  // SIGTERM must still be blocked and SIGUSR1 must not be, which catches both a mask that was
  // cleared and one left blocking everything.
  EXPECT_TRUE(sigismember(&after, SIGTERM));
  EXPECT_FALSE(sigismember(&after, SIGUSR1));
}

TEST(GpgRun, FeedsAPartOfAFile) {
  fake_gpg gpg("cat\n");
  const std::string in = gpg.file("in");
  std::ofstream(in) << "before|the part|after";
  const int fd = open(in.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // "before|" takes bytes 0 to 6, so the part starts at 7; its 8 bytes end before 15, which is
  // exclusive. The first call gives all of it, and the second starts at 15 and gives the empty
  // piece that ends the input.
  input_feed feed(fd, 7, 15);
  std::string output;
  gpg_job job;
  job.on_input = [&] { return feed(); };
  job.on_output = [&](std::string_view piece) { output.append(piece); };
  EXPECT_TRUE(run_gpg(gpg.path(), job).ok());
  EXPECT_EQ(output, "the part");
  close(fd);
}

}  // namespace
