#include "listing/listing_keeper.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "driver/child_signals.h"
#include "driver/gpg_run.h"
#include "listing/ring_keys.h"
#include "platform/files.h"

void keep_home_listing() { make_kept_listing(); }

void leave_kept_listing() {
  if (!kept_listing_wanted()) return;
  // This program's own file, whatever PATH or the working folder say.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  // Taken here, so that once this run has ended a keeper either holds it
  // or is done; inherited across the fork and the exec.
  const unique_fd lock(open(gnupg_home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::string keep = keeper_argument;
  char* const argv[] = {self, keep.data(), nullptr};
  const long open_max = sysconf(_SC_OPEN_MAX);
  const int last_fd = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : (1 << 20);
  constexpr int lock_fd = 3;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe after a fork, up to the exec. A session of
    // its own: no terminal's interrupt or hang-up reaches it; standard
    // descriptors on /dev/null, the lock on 3 and every other descriptor
    // closed, the report channel's among them.
    setsid();
    // (dup2 onto itself would leave it to close at the exec.)
    if (lock.get() == lock_fd ? fcntl(lock_fd, F_SETFD, 0) != 0 : dup2(lock.get(), lock_fd) != lock_fd) {
      _exit(127);
    }
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
      if (null_fd < 0 || dup2(null_fd, fd) != fd) _exit(127);
    }
#ifdef __linux__
    if (close_range(lock_fd + 1, ~0U, 0) != 0)
#endif
      for (int fd = lock_fd + 1; fd < last_fd; ++fd) close(fd);
    child_signals_to_default();
    execv(self, argv);
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
