# shellcheck shell=bash
# Shell functions for the scripts that install Debian packages: apt-get
# run only once no other program holds the package lock. Source it from
# bash.
#
#   apt_get ARG...            waits for the lock, then runs apt-get ARG...
#                             (through sudo when not root), non-interactive
#   wait_for_package_lock     waits until no lock file is held
#
# The wait is bounded: SEALKIT_APT_LOCK_WAIT seconds (default 600). While it
# waits it prints one line naming the lock and its holder; when the bound
# passes it prints why and returns 1 (both on standard error, so that they
# show when apt-get's own output is thrown away). SEALKIT_APT_LOCK names one
# lock file to watch instead of apt's and dpkg's own (the tests hold one of
# theirs).
#
# A lock is seen in /proc/locks, whatever kind it is (dpkg and apt take
# fcntl locks, flock(1) takes flock locks). Without /proc/locks nothing is
# waited for here, and apt-get's own DPkg::Lock::Timeout still waits for
# dpkg's lock.

apt_lock_files() {
  if [ -n "${SEALKIT_APT_LOCK:-}" ]; then
    printf '%s\n' "$SEALKIT_APT_LOCK"
  else
    printf '%s\n' /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
      /var/lib/apt/lists/lock /var/cache/apt/archives/lock
  fi
}

# Prints "PID NAME" of a process holding a lock on the file and returns 0;
# returns 1 when none does (or the file does not exist).
package_lock_holder() {
  local file=$1 dev ino major minor id pid name
  [ -r /proc/locks ] || return 1
  read -r dev ino < <(stat -L -c '%d %i' -- "$file" 2>/dev/null) || return 1
  [ -n "$ino" ] || return 1
  # /proc/locks names the file by the device's major and minor number in
  # hex and the inode: the kernel's split of st_dev.
  major=$(((dev >> 8) & 0xfff))
  minor=$(((dev & 0xff) | ((dev >> 12) & 0xfff00)))
  id=$(printf '%02x:%02x:%s' "$major" "$minor" "$ino")
  # A line with "->" is a process waiting for the lock, not holding it.
  pid=$(awk -v id="$id" '$2 != "->" && $6 == id { print $5; exit }' /proc/locks)
  [ -n "$pid" ] || return 1
  name=$(cat "/proc/$pid/comm" 2>/dev/null || true)
  echo "$pid ${name:-unknown}"
}

wait_for_package_lock() {
  local bound=${SEALKIT_APT_LOCK_WAIT:-600} start=$SECONDS said="" file holder pid name
  while :; do
    holder=""
    while IFS= read -r file; do
      if holder=$(package_lock_holder "$file"); then break; fi
      holder=""
    done < <(apt_lock_files)
    if [ -z "$holder" ]; then
      [ -z "$said" ] || echo "The package lock is free after $((SECONDS - start)) s." >&2
      return 0
    fi
    read -r pid name <<<"$holder"
    # Said first: the bound may pass within the first second already.
    if [ -z "$said" ]; then
      echo "Waiting for the package lock: $file is held by process $pid ($name); waiting up to $bound s." >&2
      said=1
    fi
    if [ "$((SECONDS - start))" -ge "$bound" ]; then
      echo "FAILED: after $bound s the package lock $file is still held by process $pid ($name);" >&2
      echo "        run this again once that has ended." >&2
      return 1
    fi
    sleep 1
  done
}

apt_get() {
  wait_for_package_lock || return 1
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # A lock taken between the look and apt-get's own start is waited for by
  # apt-get itself, as long again.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get \
    -o DPkg::Lock::Timeout="${SEALKIT_APT_LOCK_WAIT:-600}" "$@"
}
