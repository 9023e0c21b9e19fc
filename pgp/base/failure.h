// How a step of a command fails: the exit code to end with and one line
// for the user. Steps return a failure or nothing, so that a command reads
// as its steps in order. Below the commands (formats, listing), where what
// was not done is not known, a failure's line is the reason alone ("bad
// base64", gpg's last words), and the command puts it in its own line and
// may end with its own code. What the system says of a file comes as a
// platform::result (platform/result.h), as the platform gives it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

struct failure {
  int code;
  std::string line;
};

// Nothing when the step went well.
using step = std::optional<failure>;

// A value, or the failure that kept it from being made.
template <class T>
class result {
 public:
  result(T value) : v_(std::move(value)) {}
  result(failure why) : v_(std::move(why)) {}
  explicit operator bool() const { return v_.index() == 0; }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const failure& why() const { return std::get<1>(v_); }
  // The value, or other when there is none.
  T value_or(T other) const { return *this ? **this : std::move(other); }

 private:
  std::variant<T, failure> v_;
};

// Writes the failure's line (when it has one) to standard error; returns
// its exit code. A step that went well reports nothing and gives 0.
int report(const failure& why);
int report(const step& outcome);
