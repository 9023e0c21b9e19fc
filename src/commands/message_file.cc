#include "commands/message_file.h"

#include <algorithm>
#include <cstdio>
#include <random>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "console/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "screens/notice.h"

result<> check_message(const std::string& message_path, std::string_view work_file) {
  if (kind_of(message_path) == path_kind::other)
    return failed{message_path + " is not a regular file"};
  if (!work_file.empty() && same_file(message_path, std::string(work_file)))
    return failed{message_path + " is the work file " + std::string(work_file) +
                  ", which the command would overwrite"};
  return done();
}

removed_at_end::~removed_at_end() {
  if (wipe_) overwrite_and_remove(path_);
  else if (behind_) behind_->remove(path_);
  else remove_file(path_);
}

std::string beside_message(const std::string& message_path, std::string_view suffix) {
  const std::string real = real_path_of(message_path);
  const std::size_t slash = real.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : real.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  return folder + "." + name + std::string(suffix);
}

message_hold::message_hold(const std::string& message_path)
    : lock_(std::make_unique<file_lock>(beside_message(message_path, ".sealkit-lock"))) {
  if (lock_->status() != file_lock::state::unavailable) return;
  // A folder that is not there holds no message for anyone to work on: the
  // command meets that itself and says so.
  const std::string real = real_path_of(message_path);
  const std::size_t slash = real.find_last_of("/\\");
  if (kind_of(slash == std::string::npos ? "." : real.substr(0, slash + 1)) ==
      path_kind::missing) {
    nothing_to_lock_ = true;
    return;
  }
  const std::string beside = error_text(lock_->error());
  const result<std::string> elsewhere = fallback_lock_path(message_path);
  std::string why = elsewhere ? std::string() : elsewhere.why();
  if (elsewhere) {
    lock_ = std::make_unique<file_lock>(*elsewhere);
    if (lock_->status() != file_lock::state::unavailable) return;
    why = *elsewhere + ": " + error_text(lock_->error());
  }
  why_ = "beside it: " + beside + "; " + why;
}

message_hold::~message_hold() = default;

bool message_hold::busy() const { return lock_->status() == file_lock::state::busy; }

bool message_hold::held() const { return lock_->status() == file_lock::state::held; }

std::string message_hold::refusal() const {
  if (busy()) return message_busy;
  if (held() || nothing_to_lock_) return {};
  return "Nothing was changed: no lock against a second SEALKIT can be made for the message (" +
         why_ + ").";
}

namespace {

// The folder of the message's real path and the start every name beside it
// has: "<folder>/" and ".<name>.".
struct beside_names {
  std::string folder;
  std::string start;
};

beside_names beside_of(const std::string& message_path) {
  const std::string first = beside_message(message_path, ".");
  const std::size_t slash = first.find_last_of("/\\");
  if (slash == std::string::npos) return {"", first};
  return {first.substr(0, slash + 1), first.substr(slash + 1)};
}

constexpr std::string_view copy_mark = "sealkit-copy-";
constexpr std::string_view before_mark = "sealkit-before-";
constexpr std::string_view d_mark = "sealkit-D.";

bool empty_or_missing(const std::string& path) {
  const path_kind now = kind_of(path);
  if (now == path_kind::missing) return true;
  if (now != path_kind::regular) return false;
  const result<unique_fd> fd = open_for_reading(path);
  std::string some;
  return fd && read_all(fd->get(), some, 1) && some.empty();
}

}  // namespace

const std::string& run_tag() {
  static const std::string tag = [] {
    std::random_device random;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    return std::to_string(own_process_id()) + "-" + hex;
  }();
  return tag;
}

std::string kept_copy_of(const std::string& message_path, char command) {
  return beside_message(message_path, std::string(".").append(copy_mark) + command + "." + run_tag());
}

namespace {

// While it stands, a thread started takes no signals (it inherits the
// mask): the handlers' work, on the terminal and the child, is the main
// thread's, which takes them meanwhile once it is gone.
class signals_kept_from_new_threads {
 public:
#ifdef _WIN32
  // Windows threads take no signals: nothing to keep, but a constructor of
  // its own, so the guard is not an unused variable there.
  signals_kept_from_new_threads() {}
#else
  signals_kept_from_new_threads() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~signals_kept_from_new_threads() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
#endif
};

// The next name of this run's D work files; never one that is taken.
std::string next_d_name(const std::string& message_path) {
  static unsigned next = 0;
  std::string name;
  for (int tries = 0; tries < 100; ++tries) {
    name = beside_message(message_path, std::string(".").append(d_mark) + run_tag() + "." +
                                            std::to_string(++next));
    if (!path_exists(name)) break;
  }
  return name;
}

}  // namespace

removal_behind::~removal_behind() {
  if (worker_.joinable()) worker_.join();
  held_.clear();
  for (const std::string& name : names_) remove_file(name);
}

void removal_behind::remove(const std::string& path) {
  if (!started_) {
    try {
      const std::string later = next_d_name(message_);
      if (rename_no_replace(path, later)) {
        names_.push_back(later);
        return;
      }
    } catch (const std::exception&) {
      // No room for the name: removed now.
    }
  }
  remove_file(path);
}

void removal_behind::hold_until_replaced(const std::string& message_path) {
#ifndef _WIN32
  if (started_) return;
  try {
    if (result<unique_fd> fd = open_for_reading(message_path)) held_.push_back(std::move(*fd));
  } catch (const std::exception&) {
    // Then the replacement frees the old file itself.
  }
#else
  (void)message_path;
#endif
}

void removal_behind::start() {
  if (started_) return;
  started_ = true;
  if (names_.empty() && held_.empty()) return;
  const signals_kept_from_new_threads no_signals;
  try {
    worker_ = std::thread([this, names = names_, held = std::move(held_)]() mutable {
      letting_go_ = true;
      // The descriptors first: a program started while one is open would
      // hold the file too, and the last to let go frees it.
      held.clear();
      for (const std::string& name : names) remove_file(name);
    });
    names_.clear();
  } catch (const std::exception&) {
    // No thread to be had: the destructor removes them.
    return;
  }
  // Not for ever: a thread the system is slow to run costs time alone.
  for (int i = 0; i < 100000 && !letting_go_; ++i) std::this_thread::yield();
}

result<unique_fd> create_d_work_file(const std::string& message_path, std::string& name) {
  name = next_d_name(message_path);
  return create_new_file(name);
}

result<unique_fd> create_unnamed_d_work_file(const std::string& message_path, std::string& name,
                                             bool& named) {
  name = next_d_name(message_path);
  return create_unnamed_file(name, named);
}

namespace {

// sweep_d_work_files among the names the message's folder holds.
void sweep_d_work_files_among(const beside_names& b, const std::vector<std::string>& names) {
  const std::string mine = b.start + std::string(d_mark) + run_tag() + ".";
  for (const std::string& name : names) {
    if (!name.starts_with(b.start + std::string(d_mark)) || name.starts_with(mine)) continue;
    overwrite_and_remove(b.folder + name);
  }
}

}  // namespace

void sweep_d_work_files(const std::string& message_path) {
  const beside_names b = beside_of(message_path);
  // A folder that cannot be read holds nothing to sweep.
  sweep_d_work_files_among(b, names_in_folder(b.folder).value_or({}));
}

std::optional<left_copy> recover_left_copy(const std::string& message_path) {
  const beside_names b = beside_of(message_path);
  // A folder that holds nothing an ended run left (nearly always) is left
  // without the lock: making and removing the lock file was most of the
  // start's work before its first screen.
  const auto left_by_a_run = [&](const std::string& name) {
    if (!name.starts_with(b.start)) return false;
    const std::string_view rest = std::string_view(name).substr(b.start.size());
    return rest.starts_with(copy_mark) || rest.starts_with(before_mark) || rest.starts_with(d_mark);
  };
  const std::vector<std::string> first_look = names_in_folder(b.folder).value_or({});
  if (std::none_of(first_look.begin(), first_look.end(), left_by_a_run)) return std::nullopt;
  // Only while no other run can be at work on the message, and so only what
  // the folder holds then.
  const message_hold hold(message_path);
  if (!hold.held()) return std::nullopt;
  // One listing for the sweep and the copies. The names the sweep removes
  // are no copies' names.
  const std::vector<std::string> names = names_in_folder(b.folder).value_or({});
  sweep_d_work_files_among(b, names);
  // Not a file to compare or replace (a FIFO would hang the reading).
  if (kind_of(message_path) == path_kind::other) return std::nullopt;
  std::optional<left_copy> said;
  auto say = [&](std::string line, std::string kept = {}) {
    // A copy kept for U is what the user must hear of.
    if (!said || said->kept.empty() || !kept.empty()) said = left_copy{std::move(line), std::move(kept)};
  };
  for (const std::string& name : names) {
    std::string_view rest = name;
    if (!rest.starts_with(b.start)) continue;
    rest.remove_prefix(b.start.size());
    if (!rest.starts_with(copy_mark) && !rest.starts_with(before_mark)) continue;
    rest.remove_prefix(rest.starts_with(copy_mark) ? copy_mark.size() : before_mark.size());
    const std::string command(rest.substr(0, 1));
    const std::string copy = b.folder + name;
    // Only a plain file, as a run makes its copy: a link in its name would
    // take the message's place when put back.
    if (const result<bool> link = is_link(copy); !link || *link) continue;
    if (kind_of(copy) != path_kind::regular) continue;
    const bool was_missing = kind_of(message_path) == path_kind::missing;
    if (empty_or_missing(message_path)) {
      const result<> put = replace_file(copy, message_path);
      say(put ? "An ended SEALKIT's copy of the message was put back: the message was " +
                    std::string(was_missing ? "missing." : "empty.")
              : "An ended SEALKIT's copy of the message could not be put back (" + put.why() +
                    "); it is kept in " + copy + ".");
    } else if (same_content(message_path, copy)) {
      const result<> removed = overwrite_and_remove(copy);
      say(removed ? "An ended SEALKIT's copy of the message was removed; the message is as it was."
                  : "An ended SEALKIT's copy of the message could not be removed: " +
                        removed.why() + ": " + copy + ".");
    } else {
      // The message changed after the copy was made: neither is known to be
      // the one the user wants, so both stay, the copy under a name that
      // says what it is.
      std::string kept = b.folder + b.start + std::string(before_mark) + command;
      if (kept != copy && !rename_no_replace(copy, kept)) kept = copy;
      // One row, as the first screen has: a long message name loses its
      // middle, never the part that says what the file is.
      const std::string lead = "Kept for U: the message as before " + command + ", in .";
      const std::string what =
          std::string(".").append(outside_as_shown(kept.substr(b.folder.size() + b.start.size()))) + ".";
      const std::string name = b.start.substr(1, b.start.size() - 2);
      say(lead + cut_in_middle(outside_as_shown(name), notice_width - lead.size() - what.size()) +
              what,
          kept);
    }
  }
  return said;
}

char kept_copy_command(const std::string& kept) {
  for (std::string_view mark : {before_mark, copy_mark}) {
    const std::size_t at = kept.rfind(mark);
    if (at != std::string::npos && at + mark.size() < kept.size()) return kept[at + mark.size()];
  }
  return '?';
}

result<> put_back_kept_copy(const std::string& kept, const std::string& message_path) {
  return replace_file(kept, message_path);
}
