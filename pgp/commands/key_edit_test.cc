// The key edit's answers to gpg's questions, with a shell script in gpg's
// place that asks what gpg asks and writes down what it was told.
#include "commands/key_edit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fake_gpg.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A script that asks each question in turn (GET_LINE or GET_BOOL, as
// given) and writes "question=answer" for each to the file "told", "EOF"
// when its command descriptor was closed; then ends with the exit code.
std::string asking(const std::vector<std::string>& questions, int exit_code = 0) {
  std::string body = "echo \"$*\" > \"$(dirname \"$0\")/args\"\n";
  for (const auto& q : questions) {
    body += "echo '[GNUPG:] " + q + "' >&3\n";
    body += "if read a <&4; then echo \"" + q.substr(q.find(' ') + 1) +
            "=$a\"; else echo EOF; fi >> \"$(dirname \"$0\")/told\"\n";
  }
  return body + "exit " + std::to_string(exit_code) + "\n";
}

gpg_engine engine_at(const fake_gpg& gpg) {
  gpg_engine engine;
  engine.program = gpg.path();
  engine.options = {"--keyring", "ring.kbx"};
  return engine;
}

TEST(KeyEdit, EachActionAnswersGpgsQuestionsInOrder) {
  struct row {
    const char* name;
    edit_script script;
    std::vector<std::string> questions;
    std::string told;
  } rows[] = {
      {"disable",
       {{"disable"}, "quit"},
       {"GET_LINE keyedit.prompt", "GET_LINE keyedit.prompt"},
       "keyedit.prompt=disable\nkeyedit.prompt=quit\n"},
      {"revoke",
       {{"revkey"}, "save"},
       {"GET_LINE keyedit.prompt", "GET_BOOL keyedit.revoke.subkey.okay",
        "GET_LINE ask_revocation_reason.code", "GET_LINE ask_revocation_reason.text",
        "GET_BOOL ask_revocation_reason.okay", "GET_LINE keyedit.prompt",
        "GET_BOOL keyedit.save.okay"},
       "keyedit.prompt=revkey\nkeyedit.revoke.subkey.okay=y\nask_revocation_reason.code=0\n"
       "ask_revocation_reason.text=\nask_revocation_reason.okay=y\nkeyedit.prompt=save\n"
       "keyedit.save.okay=y\n"},
  };
  for (const auto& r : rows) {
    fake_gpg gpg(asking(r.questions));
    const step why = edit_key(engine_at(gpg), "FPR1234", r.script);
    EXPECT_FALSE(why) << r.name << ": " << why->line;
    EXPECT_EQ(read_file(gpg.file("told")), r.told) << r.name;
    // The engine's keyring options come first; the key by its fingerprint.
    const std::string args = read_file(gpg.file("args"));
    EXPECT_NE(args.find("--keyring ring.kbx"), std::string::npos) << args;
    EXPECT_NE(args.find("--edit-key FPR1234"), std::string::npos) << args;
    EXPECT_LT(args.find("--keyring"), args.find("--edit-key")) << args;
  }
}

// An unforeseen question is not guessed at, and the edit is no success
// even when gpg, its descriptor closed, ends well; nor is one that gpg
// ended with an error.
TEST(KeyEdit, AnUnforeseenQuestionOrAFailedRunFails) {
  {
    fake_gpg gpg(asking({"GET_LINE keyedit.prompt", "GET_BOOL keyedit.sign_all.okay",
                         "GET_LINE keyedit.prompt"}));
    const step why = edit_key(engine_at(gpg), "FPR", {{"disable"}, "quit"});
    ASSERT_TRUE(why);
    EXPECT_NE(why->line.find("does not answer"), std::string::npos) << why->line;
    EXPECT_EQ(read_file(gpg.file("told")), "keyedit.prompt=disable\nEOF\nEOF\n");
  }
  {
    fake_gpg gpg(asking({"GET_LINE keyedit.prompt"}, 2) + "");
    const step why = edit_key(engine_at(gpg), "FPR", {{"enable"}, "quit"});
    ASSERT_TRUE(why);
    EXPECT_NE(why->line.find("exit code 2"), std::string::npos) << why->line;
  }
}

}  // namespace
