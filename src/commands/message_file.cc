#include "commands/message_file.h"

#include "platform/files.h"

result<> check_message(const std::string& message_path, std::string_view work_file) {
  if (kind_of(message_path) == path_kind::other)
    return failed{message_path + " is not a regular file"};
  if (!work_file.empty() && same_file(message_path, std::string(work_file)))
    return failed{message_path + " is the work file " + std::string(work_file) +
                  ", which the command would overwrite"};
  return done();
}

removed_at_end::~removed_at_end() { remove_file(path_); }

std::string beside_message(const std::string& message_path, std::string_view suffix) {
  const std::string real = real_path_of(message_path);
  const std::size_t slash = real.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : real.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  return folder + "." + name + std::string(suffix);
}

std::string kept_copy_of(const std::string& message_path) {
  return beside_message(message_path, ".sealkit-copy");
}

std::optional<std::string> recover_left_copy(const std::string& message_path) {
  const std::string copy = kept_copy_of(message_path);
  if (!path_exists(copy)) return std::nullopt;
  const message_hold hold(message_path);
  if (hold.busy()) return std::nullopt;
  const path_kind now = kind_of(message_path);
  bool empty = now == path_kind::missing;
  if (now == path_kind::regular) {
    const result<unique_fd> fd = open_for_reading(message_path);
    std::string some;
    empty = fd && read_all(fd->get(), some, 1) && some.empty();
  }
  if (empty && kind_of(copy) == path_kind::regular) {
    const result<> put = replace_file(copy, message_path);
    if (put)
      return "An ended SEALKIT's copy of the message was put back: the message was " +
             std::string(now == path_kind::missing ? "missing." : "empty.");
    return "An ended SEALKIT's copy of the message could not be put back (" + put.why() +
           "); it is kept in " + copy + ".";
  }
  const result<> removed = remove_file(copy);
  if (removed)
    return "An ended SEALKIT's copy of the message was removed; the message is as it was.";
  return "An ended SEALKIT's copy of the message could not be removed: " + removed.why() + ": " +
         copy + ".";
}
