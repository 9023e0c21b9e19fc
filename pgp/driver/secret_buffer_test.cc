// No freed memory holds a pass phrase: every block given back through
// operator delete is searched for the phrase before it is freed, while the
// phrase is read from the terminal, handed to gpg (a script standing in
// for it) and the run ends. A test program of its own: the replaced
// operator delete sees every free of the process.
#include "driver/secret_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "driver/fake_gpg.h"
#include "driver/gpg_ops.h"

namespace {

// Longer than any string kept in place (15 bytes in libstdc++), so that a
// copy by a std::string would live on the heap.
constexpr char phrase[] = "a phrase long enough to live on the heap";
bool watching = false;
int copies_freed = 0;

void look_for_phrase(void* block) {
  if (!watching || !block) return;
  const std::size_t size = malloc_usable_size(block);
  if (memmem(block, size, phrase, sizeof phrase - 1)) ++copies_freed;
}

}  // namespace

// operator new takes its blocks from malloc: freeing them so is sound.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* p) noexcept {
  look_for_phrase(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  look_for_phrase(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  look_for_phrase(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  look_for_phrase(p);
  std::free(p);
}

namespace {

TEST(SecretBuffer, TheSearchFindsAPhraseAStringLeftBehind) {
  watching = true;
  copies_freed = 0;
  {
    std::string grown(phrase);
    grown.push_back('\n');  // moves the text to a larger block, freeing the old
    grown.shrink_to_fit();
  }
  watching = false;
  EXPECT_GE(copies_freed, 1);
}

TEST(SecretBuffer, WipedBeforeFreedAndMovedWithoutACopy) {
  watching = true;
  copies_freed = 0;
  {
    secret_buffer a = secret_buffer::of(phrase);
    const std::string_view line = a.line();
    EXPECT_TRUE(line.starts_with(phrase) && line.size() == sizeof phrase && line.back() == '\n');
    secret_buffer b(std::move(a));
    secret_buffer c(8);
    c = std::move(b);
    EXPECT_TRUE(c.text() == std::string_view(phrase));
  }
  watching = false;
  EXPECT_EQ(copies_freed, 0);
}

// The pass phrase typed (on standard input: the test runs without a
// controlling terminal) reaches gpg, and no block freed on its way held it.
TEST(SecretBuffer, PassPhraseFromTheTerminalToGpgLeavesNoCopy) {
  fake_gpg gpg(
      "echo '[GNUPG:] USERID_HINT ABC Alice' >&3\n"
      "echo '[GNUPG:] GET_HIDDEN passphrase.enter' >&3\n"
      "read answer <&4\n"
      "echo \"$answer\" > \"$(dirname \"$0\")/got\"\n"
      "echo '[GNUPG:] PLAINTEXT' >&3\n");
  const std::string got = gpg.file("got");
  EXPECT_EXIT(
      {
        setsid();  // no controlling terminal: the phrase comes from stdin
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(90);
        const std::string typed = std::string(phrase) + "\n";
        if (write(fds[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
          std::_Exit(91);
        }
        close(fds[1]);
        dup2(fds[0], 0);
        gpg_engine engine;
        engine.program = gpg.path();
        pass_phrases phrases;
        watching = true;
        const gpg_report r = run_operation(engine, {"--decrypt"}, operation_io{}, phrases);
        watching = false;
        if (!r.end.ok() || !r.asked) std::_Exit(92);
        std::_Exit(copies_freed == 0 ? 0 : 93);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(got);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, phrase);
}

}  // namespace
