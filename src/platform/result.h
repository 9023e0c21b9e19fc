// What a service gives back when it can fail: its value, or the reason it
// failed as one line for the user. The commands turn a failure into their
// outcome; nothing below them prints or ends the program.
//
//   result<PathConfig> read(...) { ...; if (bad) return failed{"line 3 is too long"}; return config; }
//   result<> write(...)          { ...; return done(); }
#pragma once

#include <optional>
#include <string>
#include <utility>

// The reason a service failed: one line, without line end, that names what
// was not done and why ("cannot write /x/sealkit.cfg: Permission denied").
struct failed {
  std::string why;
};

template <class T = void>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(failed failure) : why_(std::move(failure.why)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // Only when !ok().
  const std::string& why() const { return why_; }

 private:
  std::optional<T> value_;
  std::string why_;
};

// A service that gives no value: done, or failed.
template <>
class result<void> {
 public:
  result(failed failure) : failed_(true), why_(std::move(failure.why)) {}

  static result done() { return result(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& why() const { return why_; }

 private:
  result() = default;
  bool failed_ = false;
  std::string why_;
};

inline result<> done() { return result<>::done(); }
