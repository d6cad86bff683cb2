/*
 * Keeps one heap block behind a write position. Append clamps the position, calls Grow when the
 * bytes would pass capacity, then copies and raises size. Clear releases the block, and the
 * destructor and Reset both go through it.
 */
#include "support/zephrane/PayloadBuffer.h"

#include <cstring>
#include <limits>
#include <new>

PayloadBuffer::PayloadBuffer(const std::uint8_t* initial, std::int32_t length) {
  // The position returns to 0 only when the initial bytes were stored.
  if (initial != nullptr && length > 0 && Append(initial, length)) position_ = 0;
}

PayloadBuffer::~PayloadBuffer() { Clear(); }

bool PayloadBuffer::Append(const std::uint8_t* bytes, std::int32_t n) {
  if (n < 0 || bytes == nullptr) return false;
  if (n == 0) return true;
  if (position_ < 0) position_ = 0;
  if (position_ > size_) position_ = size_;
  constexpr std::int32_t kMaximum = std::numeric_limits<std::int32_t>::max();
  // Keeps size + n + 50 within int32 range, so the request to Grow cannot overflow.
  if (n > kMaximum - 50 - size_) return false;
  // The position is at most size, so room for size + n covers the write; Grow(n + 50) makes
  // capacity size + n + 50.
  if (size_ + n > capacity_ && !Grow(n + 50)) return false;
  std::memcpy(data_ + position_, bytes, static_cast<std::size_t>(n));
  position_ += n;
  if (position_ > size_) size_ = position_;
  return true;
}

bool PayloadBuffer::Grow(std::int32_t extra) {
  if (extra < 1 || extra > std::numeric_limits<std::int32_t>::max() - size_) return false;
  const std::int32_t capacity = size_ + extra;
  auto* data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]();
  if (data == nullptr) return false;
  if (size_ > 0) std::memcpy(data, data_, static_cast<std::size_t>(size_));
  delete[] data_;
  data_ = data;
  capacity_ = capacity;
  return true;
}

void PayloadBuffer::Clear() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  position_ = 0;
}

void PayloadBuffer::Reset() {
  if (size_ > 0) Clear();
}
