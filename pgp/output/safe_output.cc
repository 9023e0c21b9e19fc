#include "output/safe_output.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#ifdef __linux__
#include <fcntl.h>  // sync_file_range
#endif
#include <random>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "base/names.h"
#include "output/terminal.h"
#include "platform/files.h"
#include "platform/process.h"

// The signal handler may not walk C++ objects: it gets a name made ready.
static removal_at_signal pending_temp;

static void remember_pending(const std::string& path) { pending_temp.keep(path); }

static void forget_pending() { pending_temp.forget(); }

void remove_pending_output() { pending_temp.remove(); }

result<bool> output_target_exists(const std::string& target, int code) {
  const auto link = is_link(target);
  if (!link) {
    if (link.missing()) return false;
    return failure{code, "Cannot use output file '" + target + "': " + link.why() + "."};
  }
  if (*link) return failure{code, "Output file '" + target + "' is a symbolic link; not written."};
  if (kind_of(target) != path_kind::regular) {
    return failure{code, "Output file '" + target + "' is not a regular file; not written."};
  }
  return true;
}

step may_write(const std::string& target, const pgp_request& request, int code) {
  const auto exists = output_target_exists(target, code);
  if (!exists) return exists.why();
  if (!*exists || request.force) return std::nullopt;
  if (ask_yes_no("\nOutput file '" + target + "' already exists. Overwrite (y/N)? ")) return std::nullopt;
  return failure{code, "Output file '" + target + "' not overwritten."};
}

safe_output::safe_output(std::string target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

safe_output::safe_output(safe_output&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.temp_.clear();
}

safe_output::~safe_output() { discard(); }

// Work files are named ".sealkit-pgp-PID-XXXXXX" after the process that
// writes them.
static constexpr std::string_view work_prefix = ".sealkit-pgp-";
static constexpr std::string_view work_suffix = "-??????";

// The pid in a file's name of prefix, pid and suffix ('?' is any one
// character there), or 0 when the name is not one.
static long long work_file_owner(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || name.size() < prefix.size() + suffix.size() + 1) return 0;
  const std::string_view pid_part = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::string_view rest = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (suffix[i] != '?' && suffix[i] != rest[i]) return 0;
  }
  if (pid_part.size() > 9) return 0;
  long long pid = 0;
  for (const char c : pid_part) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

void remove_stale_work_files(const std::string& folder) {
  remove_stale_work_files(folder, work_prefix, work_suffix);
}

void remove_stale_work_files(const std::string& folder, std::string_view prefix,
                             std::string_view suffix) {
  const auto names = names_in_folder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    const long long owner = work_file_owner(name, prefix, suffix);
    if (owner <= 0 || owner == own_process_id() || process_exists(owner)) continue;
    const std::string path = folder + "/" + name;
    const auto file = open_to_read_no_follow(path);
    if (!file || !regular_file_size(file->get()) || !owned_by_user(file->get())) continue;
    remove_file(path);
  }
}

// Reading a folder costs by its entries (a folder of 20,000 takes about
// 10 ms): a large one is swept beside the work, gpg's run, and the output
// waits for that sweep before it is committed or discarded. A small one,
// the usual case, is swept at once, which costs less than a thread.
namespace {
constexpr std::uint64_t sweep_inline_limit = 16 << 10;  // folder size in bytes

struct background_sweep {
  std::thread worker;
  void wait() {
    if (worker.joinable()) worker.join();
  }
  ~background_sweep() { wait(); }
};
background_sweep sweeping;

void start_sweep(const std::string& folder) {
  sweeping.wait();
  if (folder_entry_size(folder) > sweep_inline_limit) {
    try {
      sweeping.worker = std::thread([folder] { remove_stale_work_files(folder); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had: sweep here.
    }
  }
  remove_stale_work_files(folder);
}
}  // namespace

result<safe_output> safe_output::create(const std::string& target, int code) {
  if (auto usable = output_target_exists(target, code); !usable) return usable.why();
  const std::string folder = folder_of(target);
  start_sweep(folder);
  const std::string stem = folder + "/" + std::string(work_prefix) + std::to_string(own_process_id()) + "-";
  // Six random letters, as mkstemp makes them; the file is made new, so a
  // name that is taken (or planted) is only passed over.
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name;
  platform::result<unique_fd> made = platform::failed{};
  for (int tries = 0; tries < 100; ++tries) {
    name = stem;
    for (int i = 0; i < 6; ++i) name.push_back(letters[random() % (sizeof letters - 1)]);
    made = create_private_file(name);
    if (made || !made.failure().taken) break;
  }
  if (!made) return failure{code, "Cannot create a work file beside '" + target + "': " + made.why() + "."};
  remember_pending(name);
  return safe_output(target, name, made->release());
}

bool safe_output::rewind() {
  return fd_ >= 0 && truncate_to(fd_, 0) && lseek(fd_, 0, SEEK_SET) == 0;
}

step safe_output::commit(int code) {
  sweeping.wait();
  auto fail = [&](const char* what, const std::string& why) {
    discard();
    return failure{code, "Cannot write '" + target_ + "' (" + what + "): " + why + "."};
  };
  if (fd_ < 0) return fail("no work file", error_text(EBADF));
  const auto exists = output_target_exists(target_, code);
  if (!exists) {
    discard();
    return exists.why();
  }
  if (*exists) copy_permissions(target_, fd_);
  if (auto flushed = flush_to_disk(fd_); !flushed) return fail("flush", flushed.why());
  const auto closed = unique_fd(fd_).close();
  fd_ = -1;
  if (!closed) return fail("close", closed.why());
  if (auto renamed = rename_into_place(temp_, target_); !renamed) return fail("rename", renamed.why());
  temp_.clear();
  forget_pending();
  flush_folder(folder_of(target_));
  return std::nullopt;
}

void safe_output::discard() {
  // A moved-from or finished output has nothing to wait for.
  if (fd_ >= 0 || !temp_.empty()) sweeping.wait();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    remove_file(temp_);
    temp_.clear();
    forget_pending();
  }
}

struct background_writeback::state {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::thread worker;
};

background_writeback::background_writeback(int fd) : s_(std::make_unique<state>()) {
#ifdef __linux__
  s_->worker = std::thread([fd, s = s_.get()] {
    std::unique_lock<std::mutex> guard(s->lock);
    while (!s->wake.wait_for(guard, std::chrono::milliseconds(5), [s] { return s->stop; })) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  });
#else
  (void)fd;
#endif
}

background_writeback::~background_writeback() {
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    s_->stop = true;
  }
  s_->wake.notify_one();
  if (s_->worker.joinable()) s_->worker.join();
}
