// One SEALKIT at a time on a message, and the copy a command keeps beside
// the message while PGP works: gone after the command, dealt with at the
// next start when a killed SEALKIT left it.
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "harness/screen_session.h"
#include "harness/sealkit_steps.h"

namespace {

const std::string block_text =
    "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n";
const std::string kept_copy = ".msg.txt.sealkit-copy";
const std::string lock_file = ".msg.txt.sealkit-lock";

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
  EXPECT_TRUE(first.file_exists(kept_copy));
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
  EXPECT_FALSE(first.file_exists(kept_copy));
  EXPECT_FALSE(first.file_exists(lock_file));

  ASSERT_TRUE(type_to_menu(second, "m"));
  EXPECT_EQ(second.double_calls("editor"), (calls{{first.path("msg.txt")}}));
  second.type(std::string(1, '\0'));
  EXPECT_EQ(second.wait_exit(), exited_with(0));
  first.type(std::string(1, '\0'));
  EXPECT_EQ(first.wait_exit(), exited_with(0));
}

// A SEALKIT killed while PGP wrote leaves its copy of the reply; the next
// start on that message puts it back when the message is missing or
// empty, and otherwise removes it, saying which.
TEST(OneAtATime, CopyLeftByAKilledSealkitIsDealtWithAtTheNextStart) {
  struct {
    const char* what;
    const char* spoil;  // what the PGP leaves before it kills SEALKIT
    std::string message_after;
    const char* line;
  } cases[] = {
      {"emptied", ": > \"$5\"", std::string(standard_message_text),
       "An ended SEALKIT's copy of the message was put back: the message was empty."},
      {"removed", "rm -f \"$5\"", std::string(standard_message_text),
       "An ended SEALKIT's copy of the message was put back: the message was missing."},
      {"written", "printf 'half' > \"$5\"", "half",
       "An ended SEALKIT's copy of the message was removed; the message is as it was."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session killed;
    write_standard_folder(killed);
    killed.make_double("pgp", std::string(c.spoil) + "; kill -KILL $PPID");
    ASSERT_TRUE(enter_menu(killed));
    killed.type("e");
    ASSERT_TRUE(killed.wait_for_text("USER ID:"));
    killed.type_line("bob");
    EXPECT_EQ(killed.wait_exit(), killed_by(SIGKILL));
    ASSERT_TRUE(killed.file_exists(kept_copy));

    screen_session next;
    write_standard_folder(next);
    next.start({killed.path("msg.txt")});
    ASSERT_TRUE(next.wait_for_text(confirm_text));
    EXPECT_EQ(next.row_text(1).substr(0, std::string(c.line).size()), c.line);
    EXPECT_EQ(killed.read_file("msg.txt"), c.message_after);
    EXPECT_FALSE(killed.file_exists(kept_copy));
    ASSERT_TRUE(next.wait_for_key_read());
    next.type("y");
    ASSERT_TRUE(next.wait_for_output(menu_status_off));
    ASSERT_TRUE(next.wait_for_key_read());
    next.type(std::string(1, '\0'));
    EXPECT_EQ(next.wait_exit(), exited_with(0));
  }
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
