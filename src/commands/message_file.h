// The message file while a command works on it: whether it may be
// touched, the lock beside it, the copy kept beside it and what a killed
// SEALKIT left of that copy, and the command's own work files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "platform/lock.h"

// Done when the command may touch the message; else why it must not at all:
// a message that exists but is no regular file (a FIFO would hang every
// reader, a folder is no message), or one that is the same file as the
// command's work file (the work file would destroy it).
result<> check_message(const std::string& message_path, std::string_view work_file = {});

// Removes a work file of the command's own when the step that made it ends,
// on every way out (a signal that ends the run included).
class removed_at_end {
 public:
  explicit removed_at_end(std::string path) : path_(std::move(path)) {}
  ~removed_at_end();
  removed_at_end(const removed_at_end&) = delete;
  removed_at_end& operator=(const removed_at_end&) = delete;

 private:
  std::string path_;
};

// A name beside the message's real path: "<its folder>/.<its name><suffix>".
std::string beside_message(const std::string& message_path, std::string_view suffix);

// What a second instance's command says while another holds the message.
inline constexpr const char* message_busy =
    "Another SEALKIT is working on this message; nothing was changed.";

// The lock that a command changing the message holds for its whole run,
// editor and PGP included, on a file of its own beside the message. A lock
// that cannot be made at all (a folder that cannot be written) does not
// stop the command: only another instance holding it does.
class message_hold {
 public:
  explicit message_hold(const std::string& message_path)
      : lock_(beside_message(message_path, ".sealkit-lock")) {}
  bool busy() const { return lock_.status() == file_lock::state::busy; }

 private:
  file_lock lock_;
};

// The copy of the message that E, S and D keep beside it while PGP works.
std::string kept_copy_of(const std::string& message_path);

// A copy that a SEALKIT which was ended left: put back when the message is
// missing or empty, else removed. The line saying which, or nothing when
// there was none (or another instance is working and it is its own).
std::optional<std::string> recover_left_copy(const std::string& message_path);

