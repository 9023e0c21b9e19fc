// Output files written so that a failure never costs the old contents:
// the data goes to a new temporary file in the output's folder (mode 0600,
// created exclusively, so never through a symbolic link, and named after
// this process so that one left by a killed run can be told and removed), is flushed to
// disk, and replaces the output name only when the caller commits. The
// input may be the output: it is only replaced after it has been read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/request.h"

// Whether a file of that name is there, when the name can take an output;
// else the failure (with code) that says why not: a symbolic link, or
// anything but a regular file.
result<bool> output_target_exists(const std::string& target, int code);

// Settles whether target may be written: refuses a link or a non-regular
// file, and asks "Output file 'X' already exists. Overwrite (y/N)? " for an
// existing file unless +force. Fails with code when it may not.
step may_write(const std::string& target, const pgp_request& request, int code);

class safe_output {
 public:
  // A temporary file for target, or the failure (with code) that kept it
  // from being made.
  static result<safe_output> create(const std::string& target, int code);

  safe_output(safe_output&& other) noexcept;
  safe_output& operator=(safe_output&&) = delete;
  safe_output(const safe_output&) = delete;
  ~safe_output();  // discards unless committed

  int fd() const { return fd_; }
  const std::string& target() const { return target_; }

  // Empties the temporary file for another try.
  bool rewind();

  // Flushes the file to disk and renames it to the target; a replaced file
  // keeps its permission bits. On a failure (with code) the target is
  // untouched.
  step commit(int code);

  // Removes the temporary file.
  void discard();

 private:
  safe_output(std::string target, std::string temp, int fd);
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// While alive, starts the disk writes of what another process has put in
// the work file so far, every five milliseconds, so that the flush at the
// commit has little left to do. Does nothing where the system has no such
// call.
class background_writeback {
 public:
  explicit background_writeback(int fd);
  ~background_writeback();
  background_writeback(const background_writeback&) = delete;
  background_writeback& operator=(const background_writeback&) = delete;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Removes the work files in folder that a sealkit-pgp process left when it
// was killed: those whose writer is no longer running. create does this
// (for a large folder alongside the work, done by the time of commit or
// discard).
void remove_stale_work_files(const std::string& folder);
// The same for the files named prefix, a pid and suffix ('?' in it: any
// one character) that other writers of this program leave.
void remove_stale_work_files(const std::string& folder, std::string_view prefix,
                             std::string_view suffix);

// Removes the temporary file of the output being written, if any. Only
// async-signal-safe calls: for the signal handler.
void remove_pending_output();
