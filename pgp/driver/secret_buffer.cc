/*
 * Each buffer owns one heap block of capacity plus one bytes until release wipes and frees it.
 * Moves hand over the pointer and leave null behind, so a block is released once. set_size keeps
 * the length within capacity, which line relies on: at capacity 8 and size 8 it writes data_[8],
 * the ninth and last byte.
 */
#include "driver/secret_buffer.h"

#include <cstring>
#include <utility>

void wipe_memory(void* data, std::size_t size) {
  // Stores through a volatile pointer are never dropped as dead, on any
  // compiler and platform, as a plain memset before a free may be.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

secret_buffer::secret_buffer(std::size_t capacity)
    : data_(new char[capacity + 1]()), capacity_(capacity) {}

secret_buffer secret_buffer::of(std::string_view text) {
  secret_buffer made(text.size());
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(made.data_, text.data(), text.size());
  made.size_ = text.size();
  return made;
}

secret_buffer::~secret_buffer() { release(); }

secret_buffer::secret_buffer(secret_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

secret_buffer& secret_buffer::operator=(secret_buffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void secret_buffer::release() {
  if (!data_) return;
  // Wipes the whole block, as bytes may lie beyond size_.
  wipe_memory(data_, capacity_ + 1);
  delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void secret_buffer::set_size(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }

std::string_view secret_buffer::line() {
  data_[size_] = '\n';
  return {data_, size_ + 1};
}
