#include "commands/message_guard.h"

#include <exception>

#include "commands/steps.h"
#include "platform/files.h"

message_guard::message_guard(const std::string& message_path)
    : message_(message_path), uncaught_(std::uncaught_exceptions()) {
  if (kind_of(message_) == path_kind::missing) {
    ready_ = true;
    return;
  }
  existed_ = true;
  mode_ = file_mode(message_);
  unique_fd from = open_for_reading(message_);
  if (!from) {
    why_ = "cannot read " + message_ + ": " + error_text(last_file_error());
    return;
  }
  // A fixed name, so that a copy a killed SEALKIT left is found at the next
  // start; the lock makes the name this command's own.
  copy_ = kept_copy_of(message_);
  unique_fd to = create_work_file(copy_);
  if (!to) {
    copy_.clear();
    why_ = "cannot keep a copy of the message beside it: " + error_text(last_file_error());
    return;
  }
  if (!copy_content(from.get(), to.get()) || !to.close()) {
    why_ = "cannot keep a copy of the message beside it: " + error_text(last_file_error());
    to = unique_fd();
    remove_file(copy_);
    copy_.clear();
    return;
  }
  ready_ = true;
}

message_guard::~message_guard() {
  if (ready_ && std::uncaught_exceptions() > uncaught_) put_back();
  if (!copy_.empty()) remove_file(copy_);
}

std::string message_guard::put_back() {
  if (!existed_) {
    if (kind_of(message_) == path_kind::missing) return "The message is unchanged.";
    // Whatever the failed run left under the message's name was not there.
    if (remove_file(message_)) return "The message is unchanged.";
    return "What PGP left in " + message_ + " could not be removed: " +
           error_text(last_file_error()) + ".";
  }
  if (copy_.empty()) return "The message is unchanged.";
  if (same_content(message_, copy_) && file_mode(message_) == mode_)
    return "The message is unchanged.";
  if (replace_file(copy_, message_, mode_)) {
    copy_.clear();
    return "The message was put back as it was.";
  }
  const std::string why = error_text(last_file_error());
  const std::string kept = copy_;
  copy_.clear();  // all there is of the message now: it stays
  return "The message could not be put back (" + why + "); it is kept in " + kept + ".";
}

bool message_guard::message_changed() const {
  if (!existed_) return kind_of(message_) != path_kind::missing;
  return copy_.empty() || !same_content(message_, copy_);
}
