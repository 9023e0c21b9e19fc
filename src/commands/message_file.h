// The message file while a command works on it: whether it may be
// touched, the lock beside it, the copy kept beside it and what a killed
// SEALKIT left of that copy, and the command's own work files.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "platform/files.h"
#include "platform/lock.h"

// Done when the command may touch the message; else why it must not at all:
// a message that exists but is no regular file (a FIFO would hang every
// reader, a folder is no message), or one that is the same file as the
// command's work file (the work file would destroy it).
result<> check_message(const std::string& message_path, std::string_view work_file = {});

// Large files a command is done with, removed in a thread of its own while
// the command goes on (the editor starts), since freeing a large file costs
// about as much as writing a good part of it. Each name is gone at once: the
// file is first renamed to a D work file of this run beside the message
// (create_d_work_file's names), so that one left by a run that was killed
// is wiped by the next. The destructor waits for the removals, and removes
// whatever was given after start.
class removal_behind {
 public:
  explicit removal_behind(std::string message_path) : message_(std::move(message_path)) {}
  ~removal_behind();
  removal_behind(const removal_behind&) = delete;
  removal_behind& operator=(const removal_behind&) = delete;

  // Takes path's name away now; the file (one of the command's own, with
  // no other name: a wipe of it must never reach another file) is removed
  // later, or at once where it cannot be renamed (another file system) or
  // start has run.
  void remove(const std::string& path);
  // Before the message is replaced: its present file is held open, so that
  // the replacement does not free it; it is freed later. (Not on Windows,
  // where an open file cannot be replaced.)
  void hold_until_replaced(const std::string& message_path);
  // Starts removing what was given; returns once the held files are being
  // let go, so that no program started after it holds one of them.
  void start();

 private:
  std::string message_;
  std::vector<std::string> names_;
  std::vector<unique_fd> held_;
  bool started_ = false;
  std::atomic<bool> letting_go_{false};  // the worker has begun
  std::thread worker_;
};

// Removes a work file of the command's own when the step that made it ends,
// on every way out (a signal that ends the run included).
class removed_at_end {
 public:
  // wipe: the file may hold decrypted text, and is overwritten first. With
  // behind (not for wipe), it is removed there.
  explicit removed_at_end(std::string path, bool wipe = false, removal_behind* behind = nullptr)
      : path_(std::move(path)), wipe_(wipe), behind_(behind) {}
  ~removed_at_end();
  removed_at_end(const removed_at_end&) = delete;
  removed_at_end& operator=(const removed_at_end&) = delete;

 private:
  std::string path_;
  bool wipe_;
  removal_behind* behind_;
};

// A name beside the message's real path: "<its folder>/.<its name><suffix>".
std::string beside_message(const std::string& message_path, std::string_view suffix);

// What a second instance's command says while another holds the message.
inline constexpr const char* message_busy =
    "Another SEALKIT is working on this message; nothing was changed.";

// The lock that a command changing the message holds for its whole run,
// editor and PGP included, on a file of its own beside the message, or,
// where none can be made there (a folder that cannot be written), in the
// user's own runtime folder (fallback_lock_path).
class message_hold {
 public:
  explicit message_hold(const std::string& message_path);
  ~message_hold();
  message_hold(const message_hold&) = delete;
  message_hold& operator=(const message_hold&) = delete;

  bool busy() const;
  bool held() const;
  // Why a command must not change the message, or empty when it may: the
  // line for the notice when another instance holds the lock or no lock
  // can be made at all.
  std::string refusal() const;

 private:
  std::unique_ptr<file_lock> lock_;
  std::string why_;  // why no lock could be made
  bool nothing_to_lock_ = false;  // the message's folder is not there
};

// This run's mark in the names of the files it makes beside the message:
// "<process id>-<random hex digits>", the same for the whole run, so that
// no run makes, overwrites or removes another's.
const std::string& run_tag();

// The copy of the message that E, S and D keep beside it while PGP works:
// ".<name>.sealkit-copy-<command>.<run tag>".
std::string kept_copy_of(const std::string& message_path, char command);

// Makes a new work file of D beside the message, which may come to hold
// decrypted text: ".<name>.sealkit-D.<run tag>.<number>", made exclusively
// (never over another file); its name goes to name.
result<unique_fd> create_d_work_file(const std::string& message_path, std::string& name);

// As create_d_work_file, for a file that has no name until it is complete
// where the platform can make one (named false): give_name then names it.
result<unique_fd> create_unnamed_d_work_file(const std::string& message_path, std::string& name,
                                             bool& named);

// With the message's lock held (so no other run is at work on it): wipes
// (overwrites, then removes) the D work files that other runs left.
void sweep_d_work_files(const std::string& message_path);

// What the start made of the copies that ended runs left beside the
// message: the line the first screen shows (its outside text escaped as
// shown; the line about a copy kept for U fits one row, a long message name
// losing its middle), and the copy kept for U (empty when none is).
struct left_copy {
  std::string line;
  std::string kept;
};

// With no other SEALKIT at work on the message: D work files of ended runs
// are wiped; a copy an ended run kept is put back when the message is
// missing or empty, wiped when the message is byte for byte the same, and
// otherwise kept beside it as ".<name>.sealkit-before-<command>" for U.
// Nothing when there was no copy (or another instance is working, and they
// are its own).
std::optional<left_copy> recover_left_copy(const std::string& message_path);

// The command a kept copy was made before ('E', 'S' or 'D'), from its name.
char kept_copy_command(const std::string& kept);

// U for a copy recovery kept: puts it back over the message (its mode
// kept). Done, or why not.
result<> put_back_kept_copy(const std::string& kept, const std::string& message_path);
