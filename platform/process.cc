// The parts of the process service that are the same on every platform.
#include "platform/process.h"

#include <cerrno>

// Turns the errno of a failed start into fixed text. Related codes share a case group, and any
// value not listed, 0 and negatives included, falls to the default. Each return is a string
// literal, never null and not to be freed.
const char* spawn_error_text(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "No such file or directory";
    case E2BIG:
      return "Argument list too big";
    case ENOEXEC:
      return "Exec format error";
    case ENOMEM:
      return "Not enough memory";
    case EACCES:
    case EPERM:
#ifndef _WIN32
    case ETXTBSY:
#endif
    case EISDIR:
      return "Permission denied";
    case EXDEV:
      return "Cross-device link";
    case EINVAL:
    case ENAMETOOLONG:
#ifndef _WIN32
    case ELOOP:
#endif
      return "Invalid argument";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EBADF:
      return "Bad file number";
    default:
      return "unknown error";
  }
}
