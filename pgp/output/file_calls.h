// The file and process calls sealkit-pgp makes that differ between
// systems, each with the guarantees the commands rely on. Descriptors are
// the C runtime's, so the platform layer's unique_fd and write_fully take
// them. A call that fails returns -1 (or false, or empty) with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Opens an existing file to read: never as a controlling terminal, never
// waiting for a FIFO's writer, and not passed on to started programs.
int open_to_read(const std::string& path);
// The same, but never through a symbolic link (on Windows, any reparse
// point): the link itself gives ELOOP.
int open_to_read_no_follow(const std::string& path);
// Opens an existing file to write, never through a link (ELOOP).
int open_to_write_no_follow(const std::string& path);
// Creates a new file, open to read and write, failing with EEXIST when
// anything of that name is there (a dangling link included), that only the
// user may read or write (mode 0600; on Windows a protected access list
// naming the user alone).
int create_private_file(const std::string& path);

// Gives the open file the permissions of the file at path (its mode; on
// Windows its access list). False when they cannot be read or set.
bool copy_permissions(const std::string& path, int fd);
// Renames from to to, replacing a file there (the name itself, never
// what a link there points to), as one step.
bool rename_into_place(const std::string& from, const std::string& to);
// A rename in the folder survives a crash (the folder's own fsync where
// renames need one).
void flush_folder(const std::string& folder);

// Reads or writes at an offset, as pread and pwrite do. The count, or -1.
long long read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);
long long write_at(int fd, const char* data, std::size_t size, std::uint64_t offset);
// Sets the length of the open file (ftruncate).
bool truncate_to(int fd, std::uint64_t size);
// What was written reaches the disk (fsync).
bool flush_to_disk(int fd);
// The length of the open file when it is a regular file, else -1 (EINVAL
// for a file of another kind).
long long regular_file_size(int fd);

// 1 when path itself is a symbolic link (a reparse point), 0 when it is
// something else, -1 when it cannot be told (errno; ENOENT when missing).
int is_link(const std::string& path);
// Where the link points, as stored; empty when it is not a link or cannot
// be read.
std::string link_target(const std::string& path);
// True when the open file belongs to the user running this program.
bool owned_by_user(int fd);
// A line that changes whenever the file is replaced or written (device,
// file number, size, times), or "-" when it is not there.
std::string file_identity(const std::string& path);
// True when the process of that id is running (or cannot be told);
// false only when no such process exists.
bool process_exists(long long pid);
// This process's id.
long long own_process_id();

// The first size bytes of the open file, mapped for reading; nullptr when
// they cannot be. unmap_file gives them back.
const void* map_file(int fd, std::size_t size);
void unmap_file(const void* at, std::size_t size);

// The descriptor that an inherited number names (a descriptor on POSIX, a
// handle's value on Windows) when it is open for writing to a pipe or a
// regular file and is none of the standard streams, else -1. It is not
// passed on to programs started later.
int inherited_output(const char* number);
// Removes the variable from the environment, for this program and every
// program it starts.
void forget_variable(const char* name);

// The calendar time in UTC (gmtime_r).
std::tm utc_time(std::time_t t);

// The process's start: what it or gpg creates is for the user alone (a
// umask of 077 where there is one), no core file is written (where the
// system writes them), and a write to a closed pipe fails with EPIPE
// rather than ending the program.
void set_up_process();
