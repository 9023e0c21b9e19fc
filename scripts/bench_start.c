/* Benchmark helper, not a test (scripts/bench_start.sh): a program's start
 * on a pseudo-terminal of 80x25, up to its first screen.
 *
 *   bench_start capture OUT.c PROGRAM ARGS...
 *     runs the program until it has been quiet for half a second and writes
 *     a C program that writes the same bytes, as one write, to OUT.c
 *   bench_start time RUNS BYTES PROG_A -- PROG_B ARGS...
 *     RUNS turns of A then B (each ARGS... after its name; A takes none),
 *     each timed from before its start to the arrival of its first BYTES
 *     bytes; prints one line per turn: "A_us B_us"
 *   bench_start key BYTES FIRST KEY MARKER PROGRAM ARGS...
 *     starts the program, waits for its first BYTES bytes, types FIRST,
 *     waits until it has been quiet for 300 ms, types KEY and prints the
 *     microseconds until the file MARKER exists
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static pid_t start(char **argv, int *master) {
  struct winsize size = {25, 80, 0, 0};
  pid_t pid = forkpty(master, NULL, NULL, &size);
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  return pid;
}

static void end(pid_t pid, int master) {
  kill(pid, SIGKILL);
  close(master);
  waitpid(pid, NULL, 0);
}

/* Reads until want bytes came (want > 0) or quiet_ms passed without any;
 * appends to buf when given. Returns the count read. */
static size_t read_from(int master, size_t want, int quiet_ms, char *buf, size_t cap) {
  size_t got = 0;
  char chunk[65536];
  for (;;) {
    if (want > 0 && got >= want) return got;
    struct pollfd p = {master, POLLIN, 0};
    int r = poll(&p, 1, quiet_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got;
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) return got;
    if (buf && got + (size_t)n <= cap) memcpy(buf + got, chunk, (size_t)n);
    got += (size_t)n;
  }
}

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "capture") == 0) {
    static char screen[1 << 20];
    int master;
    pid_t pid = start(argv + 3, &master);
    if (pid < 0) return 1;
    size_t n = read_from(master, 0, 500, screen, sizeof screen);
    end(pid, master);
    if (n == 0 || n > sizeof screen) return 1;
    FILE *out = fopen(argv[2], "w");
    if (!out) return 1;
    fprintf(out, "#include <unistd.h>\nstatic const char screen[] = {");
    for (size_t i = 0; i < n; ++i) fprintf(out, "%s%d", i == 0 ? "\n" : i % 24 ? "," : ",\n", (signed char)screen[i]);
    fprintf(out, "};\nint main(void) {\n  if (write(1, screen, sizeof screen) != (long)sizeof screen) return 1;\n"
                 "  pause();\n  return 0;\n}\n");
    fclose(out);
    printf("%zu\n", n);
    return 0;
  }
  if (argc >= 6 && strcmp(argv[1], "time") == 0) {
    int runs = atoi(argv[2]);
    size_t bytes = (size_t)atoll(argv[3]);
    char *a[] = {argv[4], NULL};
    if (strcmp(argv[5], "--") != 0 || argc < 7) return 2;
    char **b = argv + 6;
    for (int i = 0; i < runs; ++i) {
      long long t[2];
      for (int k = 0; k < 2; ++k) {
        int master;
        long long t0 = now_us();
        pid_t pid = start(k == 0 ? a : b, &master);
        if (pid < 0) return 1;
        size_t n = read_from(master, bytes, 5000, NULL, 0);
        t[k] = now_us() - t0;
        end(pid, master);
        if (n < bytes) {
          fprintf(stderr, "bench_start: %s gave %zu of %zu bytes\n", (k == 0 ? a : b)[0], n, bytes);
          return 1;
        }
      }
      printf("%lld %lld\n", t[0], t[1]);
    }
    return 0;
  }
  if (argc >= 7 && strcmp(argv[1], "key") == 0) {
    size_t bytes = (size_t)atoll(argv[2]);
    const char *first = argv[3], *key = argv[4], *marker = argv[5];
    int master;
    pid_t pid = start(argv + 6, &master);
    if (pid < 0) return 1;
    if (read_from(master, bytes, 5000, NULL, 0) < bytes) {
      end(pid, master);
      fprintf(stderr, "bench_start: no first screen\n");
      return 1;
    }
    if (write(master, first, strlen(first)) != (ssize_t)strlen(first)) return 1;
    read_from(master, 0, 300, NULL, 0);
    long long t0 = now_us();
    if (write(master, key, strlen(key)) != (ssize_t)strlen(key)) return 1;
    struct stat st;
    while (stat(marker, &st) != 0) {
      if (now_us() - t0 > 600000000LL) {
        end(pid, master);
        fprintf(stderr, "bench_start: %s never came\n", marker);
        return 1;
      }
      read_from(master, 0, 0, NULL, 0);  /* the screen's output, drained */
      usleep(100);
    }
    printf("%lld\n", now_us() - t0);
    end(pid, master);
    return 0;
  }
  fprintf(stderr, "usage: bench_start capture OUT.c PROGRAM ARGS... | time RUNS BYTES A -- B ARGS... |"
                  " key BYTES FIRST KEY MARKER PROGRAM ARGS...\n");
  return 2;
}
