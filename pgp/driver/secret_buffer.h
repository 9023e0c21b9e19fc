// A secret (a pass phrase, or any answer given to gpg) in storage of its
// own: allocated once at its full size, never grown, wiped before it is
// freed, moved and never copied, so that no copy of it is left in memory
// given back.
#pragma once

#include <cstddef>
#include <string_view>

class secret_buffer {
 public:
  // Room for capacity bytes, and one more for a line end.
  explicit secret_buffer(std::size_t capacity);
  // A copy of text, for answers that are no secret but take the same way.
  static secret_buffer of(std::string_view text);
  ~secret_buffer();
  secret_buffer(secret_buffer&& other) noexcept;
  secret_buffer& operator=(secret_buffer&& other) noexcept;
  secret_buffer(const secret_buffer&) = delete;
  secret_buffer& operator=(const secret_buffer&) = delete;

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  // The length of the text in data(); at most capacity().
  void set_size(std::size_t size);
  std::string_view text() const { return {data_, size_}; }
  // The text with a line end, put in the byte kept for it.
  std::string_view line();

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites size bytes at data with zeros, in a way the compiler keeps.
void wipe_memory(void* data, std::size_t size);
