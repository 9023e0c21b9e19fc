// File service: descriptors, text reading, work files, renames.
//
// Functions that can fail return a result (platform/result.h): the
// failure's why is the system's reason ("No such file or directory"), and
// missing() says that the file, or a folder on its path, is not there. The
// caller says what was not done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "text_lines.h"

// Owns one descriptor and closes it when it goes.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd();
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports whether the close succeeded.
  platform::result<> close();

 private:
  int fd_ = -1;
};

// Reads a text file as the system's bounded line reads do, line ends as
// line_end_decoder reads them, delivered as '\n'. The descriptor stays owned
// by the caller.
class text_reader {
 public:
  // read_size: the most bytes one read takes, and so the buffer's size (a
  // small file read through the usual 64 KiB made and filled that much
  // memory for nothing).
  explicit text_reader(int fd, std::size_t read_size = 64 * 1024) : fd_(fd), read_size_(read_size) {}

  // Replaces chunk with the next piece of the file: up to and including the
  // next line end, or max_chars characters, whichever comes first. Returns
  // false, with chunk empty, at the end of the file or on a read error.
  bool read_chunk(std::string& chunk, std::size_t max_chars);

  // True after read_chunk returned false because a read failed; why() is
  // then the system's reason.
  bool failed() const { return failed_; }
  std::string why() const;

 private:
  bool fill();  // the next raw bytes into buf_, from pos_ 0

  int fd_;
  std::size_t read_size_;
  bool eof_ = false;
  bool failed_ = false;
  std::string why_;  // the failed read's reason
  std::string buf_;
  std::size_t pos_ = 0;
  line_end_decoder decoder_;
};

// Opens an existing file for reading.
platform::result<unique_fd> open_for_reading(const std::string& path);
// open_for_reading, where a file that is not there (missing()) is no
// failure but no descriptor; that answer costs no reason's text.
platform::result<std::optional<unique_fd>> open_for_reading_if_there(const std::string& path);

// Opens a file for writing at its end, creating it (mode 0666 less the umask)
// when create is true and it does not exist.
platform::result<unique_fd> open_for_append(const std::string& path, bool create);

// Creates a new work file of the system's own, mode 0600: a stale file of
// that name is removed first, and the new one is made with O_CREAT|O_EXCL
// and O_NOFOLLOW, so it is never opened through a symbolic link.
platform::result<unique_fd> create_work_file(const std::string& name);

// Creates a new file of the system's own, mode 0600, made exclusively and
// never through a link; unlike create_work_file it never removes a file
// that has the name (another run's, live or killed), but fails.
platform::result<unique_fd> create_new_file(const std::string& name);

// A new file meant for name that has no name on the disk until
// name_new_file gives it one, where the platform can make such a file
// (O_TMPFILE): a run killed while it writes leaves nothing behind. Where it
// cannot, the file is made under name at once, as create_new_file does,
// and named is set true.
platform::result<unique_fd> create_unnamed_file(const std::string& name, bool& named);

// Gives a file from create_unnamed_file its name (never over another file).
platform::result<> name_new_file(int fd, const std::string& name);

// Overwrites a regular file's bytes with zeros, flushes them to the disk
// and removes the file: for a file that may hold decrypted text. A link is
// removed, never followed.
platform::result<> overwrite_and_remove(const std::string& path);

// The names of the entries of a folder ("." and ".." left out), in no
// order; the system's reason when it cannot be read.
platform::result<std::vector<std::string>> names_in_folder(const std::string& folder);

// Opens a work file of the system's own for reading: never through a
// symbolic link, and only when it is a regular file (else the reason of
// EISDIR or EINVAL).
platform::result<unique_fd> open_work_file_for_reading(const std::string& name);

// True when both descriptors refer to the same file.
bool same_file(int a, int b);

// Where an append to fd begins: the length of a regular file. Fails for
// anything else (a terminal, a pipe: the reason of ESPIPE) or when it
// cannot be told.
platform::result<long long> append_point(int fd);

// Cuts a regular file back to the point a failed append began at, so the
// file is as it was; errno is kept, for the caller's report of the append.
platform::result<> undo_append(int fd, long long point);

// Reads what the descriptor has, up to size bytes (a signal's
// interruption is retried): the count, 0 at the end of the file.
platform::result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

// Writes all of data to the descriptor. errno is left as the failed write
// set it, for callers outside the services.
platform::result<> write_fully(int fd, std::string_view data);

// Renames without ever replacing an existing file (RENAME_NOREPLACE, or link
// and unlink where the file system lacks it).
platform::result<> rename_no_replace(const std::string& from, const std::string& to);

// Deletes a file (a link itself, never what it points to).
platform::result<> remove_file(const std::string& path);

// A file to delete from a signal handler: its name made ready for the
// system's call beforehand (in a fixed buffer, UTF-16 on Windows), so that
// remove() allocates nothing and is async-signal-safe. A name too long for
// the buffer is not kept.
class removal_at_signal {
 public:
  void keep(const std::string& path);
  void forget();
  void remove() const;  // deletes the kept file, if any; quietly

 private:
#ifdef _WIN32
  wchar_t name_[4096] = {};
#else
  char name_[4096] = {};
#endif
};

// What a folder's own entry takes on disk in bytes, where the system says
// (0 where it does not): a hint of what reading its names costs.
std::uint64_t folder_entry_size(const std::string& folder);

// True when something of that name exists (a dangling link counts).
bool path_exists(const std::string& path);

// Copies everything from the descriptor from (read from where it stands) to
// the descriptor to.
platform::result<> copy_content(int from, int to);

// True when both files can be read and hold the same bytes.
bool same_content(const std::string& a, const std::string& b);

// What a path names, following symbolic links.
enum class path_kind { missing, regular, other };
path_kind kind_of(const std::string& path);

// True when both paths name the same existing file (device and inode).
bool same_file(const std::string& a, const std::string& b);

// A file's permission bits (following links).
platform::result<int> file_mode(const std::string& path);

// Reads the whole file behind fd into content, refusing one longer than
// max_size bytes (the reason of EFBIG).
platform::result<> read_all(int fd, std::string& content, std::size_t max_size);

// Creates a temporary file beside (same folder), mode 0600, and
// stores its name in temp_name. Used to replace a file only once the new
// content is complete.
platform::result<unique_fd> create_temp_beside(const std::string& target, std::string& temp_name);

// Makes temp_name the file target, replacing target when it exists. The
// result has the given mode; by default the old target's, or 0666 less the
// umask when it is new.
platform::result<> replace_file(const std::string& temp_name, const std::string& target, int mode = -1);

// ---- Files that must be what they claim: sealkit-pgp's input, output and
// key files. An open here never makes a controlling terminal, never waits
// for a FIFO's writer, and its descriptor is not passed on to programs
// started later.

// Opens an existing file to read.
platform::result<unique_fd> open_to_read(const std::string& path);
// The same, but never through a symbolic link (on Windows, any reparse
// point): for the link itself the failure is link().
platform::result<unique_fd> open_to_read_no_follow(const std::string& path);
// Opens an existing file to write, never through a link (link()).
platform::result<unique_fd> open_to_write_no_follow(const std::string& path);
// Creates a new file, open to read and write, that only the user may read
// or write (mode 0600; on Windows a protected access list naming the user
// alone). When anything of that name is there, a dangling link included,
// the failure is taken().
platform::result<unique_fd> create_private_file(const std::string& path);

// Gives the open file the permissions of the file at path (its mode; on
// Windows its access list).
platform::result<> copy_permissions(const std::string& path, int fd);
// Renames from to to, replacing a file there (the name itself, never what
// a link there points to), as one step.
platform::result<> rename_into_place(const std::string& from, const std::string& to);
// A rename in the folder survives a crash (the folder's own fsync where
// renames need one). Done as well as the system allows; nothing to report.
void flush_folder(const std::string& folder);

// Reads or writes at an offset, as pread and pwrite do (a signal's
// interruption is retried): the count, 0 at the end of the file.
platform::result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);
platform::result<std::size_t> write_at(int fd, const char* data, std::size_t size, std::uint64_t offset);
// The bytes from begin to end of the open file, read in place (read_at);
// a failure when they cannot all be read.
platform::result<std::string> bytes_at(int fd, std::uint64_t begin, std::uint64_t end);
// Sets the length of the open file (ftruncate).
platform::result<> truncate_to(int fd, std::uint64_t size);
// What was written reaches the disk (fsync).
platform::result<> flush_to_disk(int fd);
// The length of the open file when it is a regular file (else the reason
// of EINVAL).
platform::result<std::uint64_t> regular_file_size(int fd);

// Whether path itself is a symbolic link (a reparse point); missing() when
// nothing is there.
platform::result<bool> is_link(const std::string& path);
// Where the link at path points, as stored (on Windows a reparse point's
// target is not read: the reason of EINVAL).
platform::result<std::string> link_target(const std::string& path);
// True when the open file belongs to the user running this program.
bool owned_by_user(int fd);
// A line that changes whenever the file is replaced or written (device,
// file number, size, times), or "-" when it is not there.
std::string file_identity(const std::string& path);

// The platform's line end for text files the system writes for the user:
// "\n" on POSIX, "\r\n" on Windows.
std::string_view text_line_end();

// The system's text for an errno value ("No such file or directory").
std::string error_text(int code);

// The failure for an errno value: its text, missing() for ENOENT and ENOTDIR.
platform::failed file_failure(int code);

// The running executable's absolute path; argv0 itself when it cannot be
// found. POSIX: the path it was started by when that names the executable
// itself (not a link to it) and has no "." or ".." part (a folder on the
// way may be a link: it names the same folder), else /proc/self/exe, else
// argv0 resolved through PATH. Windows: the module's file name.
std::string own_program_path(const char* argv0);
