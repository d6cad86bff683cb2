/*
 * Checks a growable byte buffer through its public calls by appending or growing it and reading
 * back Data, Size, Capacity and Position. Appends write at Position, which starts at zero even
 * when the buffer is built from bytes, so later appends overwrite those bytes before Size grows.
 */
#include "support/zephrane/PayloadBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns an empty vector while Data is null, so no range is ever built from a null pointer.
Bytes Contents(const PayloadBuffer& buffer) {
  if (buffer.Data() == nullptr) return {};
  return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

const std::uint8_t* Letters() {
  // Static, so the 100 bytes outlive every test; no append here reads more than that.
  static const std::string letters(100, 'x');
  return reinterpret_cast<const std::uint8_t*>(letters.data());
}

TEST(PayloadBufferTest, GrowsByTheAppendPlusFifty) {
  PayloadBuffer buffer;
  EXPECT_EQ(buffer.Data(), nullptr);
  ASSERT_TRUE(buffer.Append(Letters(), 10));
  // Capacity becomes the new end plus fifty: 0 + 10 + 50 = 60.
  EXPECT_EQ(buffer.Capacity(), 60);
  const std::uint8_t* before = buffer.Data();
  ASSERT_TRUE(buffer.Append(Letters(), 40));
  EXPECT_EQ(buffer.Capacity(), 60);
  // 10 + 40 = 50 fits in 60, so the bytes are not moved.
  EXPECT_EQ(buffer.Data(), before);
  ASSERT_TRUE(buffer.Append(Letters(), 20));
  // 50 + 20 = 70 passes 60, so capacity becomes 70 + 50 = 120.
  EXPECT_EQ(buffer.Capacity(), 120);
  EXPECT_EQ(buffer.Size(), 70);
  EXPECT_EQ(buffer.Position(), 70);
  EXPECT_EQ(Contents(buffer), Bytes(70, 'x'));
}

TEST(PayloadBufferTest, InitialBytesAreOverwrittenFromTheStart) {
  const std::uint8_t initial[] = {1, 2, 3, 4};
  PayloadBuffer buffer(initial, 4);
  EXPECT_EQ(buffer.Size(), 4);
  EXPECT_EQ(buffer.Position(), 0);
  const std::uint8_t next[] = {9, 8};
  ASSERT_TRUE(buffer.Append(next, 2));
  EXPECT_EQ(Contents(buffer), (Bytes{9, 8, 3, 4}));
  EXPECT_EQ(buffer.Position(), 2);
  ASSERT_TRUE(buffer.Append(next, 2));
  ASSERT_TRUE(buffer.Append(next, 1));
  // The fifth byte lands past the initial four, so Size rises from 4 to 5.
  EXPECT_EQ(Contents(buffer), (Bytes{9, 8, 9, 8, 9}));
}

TEST(PayloadBufferTest, RefusalsChangeNothing) {
  PayloadBuffer buffer;
  const std::uint8_t byte = 1;
  EXPECT_FALSE(buffer.Append(nullptr, 1));
  EXPECT_FALSE(buffer.Append(&byte, -1));
  EXPECT_TRUE(buffer.Append(&byte, 0));
  EXPECT_FALSE(buffer.Append(nullptr, 0));
  // The empty append with valid data succeeded yet allocated nothing.
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_FALSE(buffer.Grow(0));
  EXPECT_FALSE(buffer.Grow(-4));
  EXPECT_EQ(buffer.Data(), nullptr);

  PayloadBuffer empty(nullptr, 5);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(PayloadBufferTest, GrowKeepsTheBytesAndZeroFillsTheRest) {
  const std::uint8_t initial[] = {5, 6, 7};
  PayloadBuffer buffer(initial, 3);
  ASSERT_TRUE(buffer.Grow(5));
  EXPECT_EQ(buffer.Capacity(), 8);
  // Grow adds its argument to the capacity, 3 + 5 = 8, and the added bytes read as zero.
  EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + 8), (Bytes{5, 6, 7, 0, 0, 0, 0, 0}));
}

TEST(PayloadBufferTest, ClearAndReset) {
  PayloadBuffer buffer(Letters(), 5);
  buffer.Reset();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(buffer.Position(), 0);

  // A buffer that holds no bytes but has room keeps it on Reset; Clear frees it.
  ASSERT_TRUE(buffer.Grow(10));
  buffer.Reset();
  EXPECT_EQ(buffer.Capacity(), 10);
  buffer.Clear();
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(buffer.Data(), nullptr);
}

}  // namespace
