/*
 * Reads a message whole for U within a byte limit, and words the result line by whether run.undo
 * holds anything.
 */
#include "commands/undo.h"

#include "platform/files.h"

namespace {
constexpr std::size_t undo_limit = 16 * 1024 * 1024;
}

bool read_for_undo(const std::string& message_path, std::string& content,
                   std::size_t limit_factor) {
  content.clear();
  const result<unique_fd> fd = open_for_reading(message_path);
  if (fd && read_all(fd->get(), content, undo_limit * limit_factor)) return true;
  // Drops whatever a failed read left behind.
  content.clear();
  return false;
}

std::string undo_note(const run_context& run) {
  return run.undo ? " U undoes." : " The message is over 16 MiB: U cannot undo this.";
}
