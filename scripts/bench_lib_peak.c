/* For scripts/bench_pgp.sh: the peak memory of one process alone.

   bench_lib_peak OUT COMMAND [ARGS...] runs COMMAND and writes to OUT the
   highest resident set (VmHWM, KiB) of COMMAND's own process, read at its
   exit; its children (gpg, for sealkit-pgp) are not counted. It exits as
   COMMAND did, 125 when it could not measure.

   /usr/bin/time and wait4 report the largest of the whole tree of waited
   processes, so sealkit-pgp would show gpg's peak. Here the command runs
   traced, with only its exit stopped: there, before its memory is
   released, /proc/PID/status still holds the high-water mark of its own
   address space (a fresh one from exec, so nothing of this program's). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static long own_peak_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_lib_peak OUT COMMAND [ARGS...]\n");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(125);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  long peak = -1;
  int status = 0;
  int started = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0) return 125;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int pass = 0;
    if (!started && WSTOPSIG(status) == SIGTRAP) {
      /* The stop after exec: from here on only the exit is of interest. */
      started = 1;
      ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = own_peak_kib(pid);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      /* A further exec (a wrapper script): the new image is measured. */
    } else {
      pass = WSTOPSIG(status); /* a signal meant for the command */
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass);
  }
  FILE* out = fopen(argv[1], "w");
  if (!out || peak < 0) return 125;
  fprintf(out, "%ld\n", peak);
  fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
