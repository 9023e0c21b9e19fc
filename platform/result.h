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

// In a namespace of its own, since sealkit-pgp, which uses the file service
// too, has a result type of its own. SEALKIT's sources name it through
// using-declarations.
namespace platform {

// The reason a service failed: one line, without line end, that names what
// was not done and why ("cannot write /x/sealkit.cfg: Permission denied").
// The file, folder and process services do not know what a file or program
// is for, so theirs is the system's reason alone ("Permission denied") and
// the caller says what was not done.
struct failed {
  std::string why;
  // What was asked for is not there (a file, or a folder on its path): for
  // callers to whom that is no failure.
  bool missing = false;
};

template <class T = void>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(failed failure) : why_(std::move(failure.why)), missing_(failure.missing) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Only when !ok().
  const std::string& why() const { return why_; }
  bool missing() const { return missing_; }
  // The same failure, for a caller that passes it on.
  failed failure() const { return {why_, missing_}; }

 private:
  std::optional<T> value_;
  std::string why_;
  bool missing_ = false;
};

// A service that gives no value: done, or failed.
template <>
class result<void> {
 public:
  result(failed failure)
      : failed_(true), why_(std::move(failure.why)), missing_(failure.missing) {}

  static result done() { return result(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& why() const { return why_; }
  bool missing() const { return missing_; }
  failed failure() const { return {why_, missing_}; }

 private:
  result() = default;
  bool failed_ = false;
  std::string why_;
  bool missing_ = false;
};

inline result<> done() { return result<>::done(); }

}  // namespace platform
