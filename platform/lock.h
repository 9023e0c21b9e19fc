// Lock service: one SEALKIT at a time on a message.
//
// The message is replaced by rename, so a lock on the message itself would
// protect nothing: the lock is an advisory one on a file of its own beside
// the message.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

// The message's path with its links and relative steps resolved, so that
// two instances given two names of one file agree on it: the file's own
// when it exists, else its folder's, resolved, with the last name added.
// The path as given when neither can be resolved.
std::string real_path_of(const std::string& path);

// Where the lock for a message goes when none can be made beside it (its
// folder cannot be written): in the user's own runtime folder,
// $XDG_RUNTIME_DIR when it is an absolute path to a folder of the user's,
// else a folder "sealkit-<user ID>" of the user's own under the temporary
// folder ($TMPDIR or /tmp), made with mode 0700 and refused when another
// user owns it or it is a link (on Windows "sealkit-locks" in the user's
// temporary folder, the volume and file index standing for device and
// inode). The name is made of the device and inode of
// the message's folder and the message's name, so every path to the message
// finds it, and a file renamed into the message's place keeps it. Fails,
// naming the folder and why, when there is no such folder.
platform::result<std::string> fallback_lock_path(const std::string& message_path);

// Holds an exclusive advisory lock on lock_path for its life (flock on
// POSIX, LockFileEx on Windows), without waiting. The file is made with
// mode 0600 and never opened through a link; it is removed when the lock
// goes.
class file_lock {
 public:
  enum class state {
    held,         // this object holds the lock
    busy,         // another process holds it
    unavailable,  // the file cannot be made or locked; error() says why
  };
  explicit file_lock(const std::string& lock_path);
  ~file_lock();
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

  state status() const { return status_; }
  // The errno value of an unavailable lock.
  int error() const { return error_; }

 private:
  std::string path_;
  state status_ = state::unavailable;
  int error_ = 0;
  struct handle;
  std::unique_ptr<handle> handle_;
};
