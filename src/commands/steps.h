// Steps that several menu commands share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// How a PGP run ended, for a notice: "PGP could not be started" for the
// runner's -1, else "PGP ended with status N".
std::string pgp_end(int status);

// Why the command must not touch the message at all, or nothing: a message
// that exists but is no regular file (a FIFO would hang every reader, a
// folder is no message), or one that is the same file as the command's work
// file (the work file would destroy it).
std::optional<std::string> message_refusal(const std::string& message_path,
                                           std::string_view work_file = {});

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
