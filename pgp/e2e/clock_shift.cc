// A clock for the end-to-end tests: preloaded (LD_PRELOAD) into
// sealkit-pgp, and so into the gpg it starts, it moves the time of day
// forward by SEALKIT_TEST_CLOCK_SHIFT seconds, so that a key's expiry can
// be passed without waiting for it. Clocks that measure intervals are left
// alone.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

long long shift() {
  static const long long seconds = [] {
    const char* value = std::getenv("SEALKIT_TEST_CLOCK_SHIFT");
    return value ? std::atoll(value) : 0LL;
  }();
  return seconds;
}

using clock_gettime_fn = int (*)(clockid_t, struct timespec*);

clock_gettime_fn real_clock_gettime() {
  static const auto real = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  const int r = real_clock_gettime()(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += shift();
  return r;
}

extern "C" time_t time(time_t* out) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) {
  struct timespec ts {};
  const int r = clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return r;
}
