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
  // The path is a symbolic link (a reparse point) where none may be.
  bool link = false;
  // A new file's name is taken already: another name may do.
  bool taken = false;
};

template <class T = void>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(failed failure) : failure_(std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // The value, or other when there is none.
  T value_or(T other) const { return value_ ? *value_ : std::move(other); }
  // Only when !ok().
  const std::string& why() const { return failure_.why; }
  bool missing() const { return failure_.missing; }
  // The same failure, for a caller that passes it on or asks more of it.
  const failed& failure() const { return failure_; }

 private:
  std::optional<T> value_;
  failed failure_;
};

// A service that gives no value: done, or failed.
template <>
class result<void> {
 public:
  result(failed failure) : failed_(true), failure_(std::move(failure)) {}

  static result done() { return result(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& why() const { return failure_.why; }
  bool missing() const { return failure_.missing; }
  const failed& failure() const { return failure_; }

 private:
  result() = default;
  bool failed_ = false;
  failed failure_;
};

inline result<> done() { return result<>::done(); }

}  // namespace platform
