// Helpers shared by the Windows implementations of the platform services:
// text conversions for the wide-character calls and the mapping of Windows
// error codes to the errno values the rest of the system reports.
#pragma once

#include <windows.h>

#include <cerrno>
#include <string>
#include <string_view>

// Text is UTF-8 inside the system and UTF-16 at every Windows call; the
// ANSI code page is never used, since it lacks most of the world's letters.
inline std::wstring to_wide(std::string_view text, UINT code_page = CP_UTF8) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string from_wide(std::wstring_view text, UINT code_page = CP_UTF8) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The errno value for a Windows error code, so that both platforms give the
// same texts ("No such file or directory", "Permission denied").
inline int errno_for(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
      return ENOEXEC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CANT_RESOLVE_FILENAME:
      return EINVAL;
    default:
      return EIO;
  }
}

// Sets errno from GetLastError() and returns it.
inline int set_errno_from_last_error() {
  errno = errno_for(GetLastError());
  return errno;
}

// Puts the console's colours back to those the system found before it drew
// anything, so that a program started now (the editor, PGP) writes in the
// user's colours and not the menu's. Does nothing where there is no console.
void console_colours_as_found();

// Tells the console control handler that a started program has ended: a
// Ctrl-C or Ctrl-Break that comes before the next key read was the
// program's, pressed while it ran, and does not end the system.
void console_program_ended();
