/*
 * Words how a PGP run ended, refuses a message path a command must not touch, and deletes a work
 * file when its guard goes out of scope.
 */
#include "commands/steps.h"

#include "platform/files.h"

std::string pgp_end(int status) {
  if (status == -1) return "PGP could not be started";
  return "PGP ended with status " + std::to_string(status);
}

std::optional<std::string> message_refusal(const std::string& message_path,
                                           std::string_view work_file) {
  if (kind_of(message_path) == path_kind::other)
    return message_path + " is not a regular file";
  // An empty work_file means there is none to compare with.
  if (!work_file.empty() && same_file(message_path, std::string(work_file)))
    return message_path + " is the work file " + std::string(work_file) +
           ", which the command would overwrite";
  return std::nullopt;
}

removed_at_end::~removed_at_end() { remove_file(path_); }
