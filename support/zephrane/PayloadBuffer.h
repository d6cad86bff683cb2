#pragma once

#include <cstdint>

// A growable byte buffer written at a movable position. It grows by the bytes an append needs plus 50, so a run of
// small appends allocates rarely. Not shared between threads.
class PayloadBuffer {
 public:
  // Empty; with initial bytes, holds them with the position back at 0.
  PayloadBuffer(const std::uint8_t* initial = nullptr, std::int32_t length = 0);
  ~PayloadBuffer();
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;

  // Writes n bytes at the position (clamped into 0 .. size) and moves the position past them; size becomes the
  // larger of size and position. False for null bytes or a negative n, or when growing fails (nothing changes
  // then); true at once for n == 0.
  bool Append(const std::uint8_t* bytes, std::int32_t n);
  // Reallocates to size + extra bytes, zero-filled beyond the bytes in use. False for extra below 1 or when the
  // allocation fails; the buffer is then unchanged.
  bool Grow(std::int32_t extra);
  // Frees the bytes: data null, size, capacity and position 0.
  void Clear();
  // Clears a buffer that holds bytes; an empty one is left alone.
  void Reset();

  const std::uint8_t* Data() const { return data_; }
  std::int32_t Size() const { return size_; }
  std::int32_t Capacity() const { return capacity_; }
  std::int32_t Position() const { return position_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t position_ = 0;
};
