// The signal state a program started from this one begins with, set in the
// child between its fork (or clone) and its exec. POSIX only.
#pragma once

#include <csignal>

// This program's handlers (for SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE) back at their defaults, then no signal blocked: the caller
// blocks every signal before the fork, so that none of this program's
// handlers runs in the child, on memory it may share. Only calls that are
// safe after a fork; nothing of the address checker either, which knows
// no child's own stack.
[[gnu::no_sanitize_address]] inline void child_signals_to_default() {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
