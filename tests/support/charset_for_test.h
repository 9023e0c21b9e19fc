// SEALKIT_CHARSET set for one test, and put back after it, for unit tests
// that read the screen bytes in one known output form.
#pragma once

#include <cstdlib>
#include <string>

class charset_for_test {
 public:
  explicit charset_for_test(const char* form) {
    if (const char* old = std::getenv("SEALKIT_CHARSET")) old_ = old;
    ::setenv("SEALKIT_CHARSET", form, 1);
  }
  ~charset_for_test() {
    if (old_.empty())
      ::unsetenv("SEALKIT_CHARSET");
    else
      ::setenv("SEALKIT_CHARSET", old_.c_str(), 1);
  }
  charset_for_test(const charset_for_test&) = delete;
  charset_for_test& operator=(const charset_for_test&) = delete;

 private:
  std::string old_;
};
