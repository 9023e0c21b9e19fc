// A copy of the message kept beside it while PGP may rewrite it, so that a
// run that fails never leaves the message changed or cut short: the
// configured PGP may be any program, and one that writes in place and dies
// would.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"

class removal_behind;

class message_guard {
 public:
  // Copies the message into a new file beside it (mode 0600, made
  // exclusively, so never through a link nor over another file), under the
  // name kept_copy_of gives for the command, so that a copy left by a
  // killed run is found at the next start. The caller holds the message's
  // lock. A missing message needs no copy.
  message_guard(const std::string& message_path, char command);
  // Writes the whole message into the copy's descriptor; a failure's why
  // is the whole reason ("cannot read ...", "cannot keep a copy ...").
  using message_copier = std::function<platform::result<>(int copy_fd)>;
  // As above, with the copy written by copy: for a command whose own pass
  // over the message makes it.
  message_guard(const std::string& message_path, char command, const message_copier& copy);
  // Removes the copy, unless put_back kept it because it is all there is.
  // Left by an exception (a signal ending the run while PGP worked), it puts
  // the message back first.
  ~message_guard();
  message_guard(const message_guard&) = delete;
  message_guard& operator=(const message_guard&) = delete;

  // Done when the copy was made (or none was needed); else why not, and the
  // command must not run.
  const platform::result<>& made() const { return made_; }

  // After a failed run: when the message changed, puts the copy back with
  // the message's old mode (or removes a message that was not there). Returns
  // the sentence for the notice: "The message is unchanged." when it is.
  std::string put_back();

  // True when the message is no longer what the copy holds (made, changed
  // or removed since); a copy that is not there counts as changed.
  bool message_changed() const;

  // The copy, when the destructor removes it, goes by behind (which must
  // outlive this guard): a large one is freed while the command goes on.
  void remove_copy_by(removal_behind& behind) { behind_ = &behind; }

 private:
  std::string message_;
  std::string copy_;  // empty when there is none
  bool existed_ = false;
  int mode_ = -1;
  platform::result<> made_ = platform::done();
  int uncaught_ = 0;  // exceptions in flight when made
  removal_behind* behind_ = nullptr;
};
