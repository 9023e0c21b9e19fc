/*
 * Keeps a copy of the message beside it while a command runs, then either drops the copy or moves
 * it back over the message. The constructor records whether the message existed, its mode and why
 * a copy failed; put_back and message_changed judge the present message against that. An empty
 * copy_ means there is no file to restore or remove, which the destructor relies on.
 */
#include "commands/message_guard.h"

#include <exception>

#include "commands/message_file.h"
#include "platform/files.h"

using platform::failed;
using platform::result;

message_guard::message_guard(const std::string& message_path, char command)
    : message_guard(message_path, command, [&](int copy_fd) -> result<> {
        const result<unique_fd> from = open_for_reading(message_path);
        if (!from) return failed{"cannot read " + message_path + ": " + from.why()};
        const result<> copied = copy_content(from->get(), copy_fd);
        if (!copied) return failed{"cannot keep a copy of the message beside it: " + copied.why()};
        return platform::done();
      }) {}

message_guard::message_guard(const std::string& message_path, char command,
                             const message_copier& copy)
    : message_(message_path), uncaught_(std::uncaught_exceptions()) {
  if (kind_of(message_) == path_kind::missing) return;
  existed_ = true;
  mode_ = file_mode(message_).value_or(-1);
  // A name the next start finds, and this run's alone: another run's copy
  // (one killed while a second SEALKIT waited) is never touched.
  copy_ = kept_copy_of(message_, command);
  result<unique_fd> to = create_new_file(copy_);
  if (!to) {
    copy_.clear();
    made_ = failed{"cannot keep a copy of the message beside it: " + to.why()};
    return;
  }
  result<> copied = copy(to->get());
  if (copied) {
    // Closed by hand because a write error may show only at the close, and a copy cut short must
    // count as failed.
    copied = to->close();
    if (!copied) copied = failed{"cannot keep a copy of the message beside it: " + copied.why()};
  }
  if (!copied) {
    made_ = copied;
    *to = unique_fd();
    remove_file(copy_);
    copy_.clear();
  }
}

message_guard::~message_guard() {
  // Counts are compared so that a guard made during unwinding (1 then, 1 now) does not restore,
  // while 0 then and 1 now does.
  if (made_ && std::uncaught_exceptions() > uncaught_) put_back();
  if (copy_.empty()) return;
  if (behind_) behind_->remove(copy_);
  else remove_file(copy_);
}

std::string message_guard::put_back() {
  if (!existed_) {
    if (kind_of(message_) == path_kind::missing) return "The message is unchanged.";
    // Whatever the failed run left under the message's name was not there.
    const result<> removed = remove_file(message_);
    if (removed) return "The message is unchanged.";
    return "What PGP left in " + message_ + " could not be removed: " + removed.why() + ".";
  }
  if (copy_.empty()) return "The message is unchanged.";
  // The mode counts too: the same bytes with 0600 turned into 0644 are still put back.
  if (same_content(message_, copy_) && file_mode(message_).value_or(-1) == mode_)
    return "The message is unchanged.";
  const result<> put = replace_file(copy_, message_, mode_);
  if (put) {
    // The copy has become the message, so the destructor must not look for it.
    copy_.clear();
    return "The message was put back as it was.";
  }
  const std::string kept = copy_;
  copy_.clear();  // all there is of the message now: it stays
  return "The message could not be put back (" + put.why() + "); it is kept in " + kept + ".";
}

bool message_guard::message_changed() const {
  if (!existed_) return kind_of(message_) != path_kind::missing;
  // Only content is compared, so unlike in put_back a changed mode alone gives false.
  return copy_.empty() || !same_content(message_, copy_);
}
