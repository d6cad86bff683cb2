/*
 * Computes MD5 digests incrementally. Update passes bytes through a 64-byte buffer and hands each
 * complete block to Transform, which folds it into the four state words. Finish pads the message,
 * appends its bit length, writes the state out as the digest and reinitialises the context.
 * bitCount_ alone tells how many bytes wait in the buffer, so it may change only through Update.
 * Digest runs the whole sequence over one contiguous range.
 */
#include "support/zephrane/Md5Context.h"

#include <cstring>

namespace {

constexpr std::uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Every rotation amount lies between 4 and 23, so RotateLeft never shifts by 0 or 32 bits.
constexpr int kShifts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

std::uint32_t RotateLeft(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

void Md5Context::Initialise() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bitCount_ = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
}

void Md5Context::Update(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Bytes already waiting in buffer_, taken before this call's length is counted; after 70 bytes
  // it is 6.
  std::size_t used = static_cast<std::size_t>((bitCount_ / 8) % 64);
  bitCount_ += static_cast<std::uint64_t>(length) * 8;
  // A partly filled buffer is topped up first: with 60 bytes waiting and 10 arriving, 4 complete
  // the block, it is transformed, and the other 6 continue below.
  if (used != 0) {
    const std::size_t room = 64 - used;
    if (length < room) {
      std::memcpy(buffer_ + used, bytes, length);
      return;
    }
    std::memcpy(buffer_ + used, bytes, room);
    Transform(buffer_);
    bytes += room;
    length -= room;
  }
  for (; length >= 64; bytes += 64, length -= 64) Transform(bytes);
  // The tail, under 64 bytes, waits for the next call; the buffer is empty at this point, so it
  // starts at 0.
  if (length != 0) std::memcpy(buffer_, bytes, length);
}

void Md5Context::Finish(std::uint8_t digest[kDigestSize]) {
  std::uint8_t lengthBytes[8];
  // The length is captured before padding, because the Update calls below raise bitCount_; it is
  // stored low byte first.
  for (int index = 0; index < 8; ++index) lengthBytes[index] = static_cast<std::uint8_t>(bitCount_ >> (8 * index));
  const std::size_t used = static_cast<std::size_t>((bitCount_ / 8) % 64);
  // Padding brings the buffered count to 56 so the 8 length bytes end a block: 10 waiting need 46,
  // and 56 waiting need a full 64. It ranges from 1 to 64, the size of kPadding.
  const std::size_t padding = used < 56 ? 56 - used : 120 - used;
  static const std::uint8_t kPadding[64] = {0x80};
  Update(kPadding, padding);
  Update(lengthBytes, sizeof(lengthBytes));
  for (int word = 0; word < 4; ++word) {
    for (int index = 0; index < 4; ++index) {
      digest[word * 4 + index] = static_cast<std::uint8_t>(state_[word] >> (8 * index));
    }
  }
  Initialise();
}

void Md5Context::Transform(const std::uint8_t block[64]) {
  std::uint32_t words[16];
  for (int index = 0; index < 16; ++index) {
    // Each 4-byte group is read as a little-endian word, whatever the host byte order.
    words[index] = static_cast<std::uint32_t>(block[index * 4]) |
                   (static_cast<std::uint32_t>(block[index * 4 + 1]) << 8) |
                   (static_cast<std::uint32_t>(block[index * 4 + 2]) << 16) |
                   (static_cast<std::uint32_t>(block[index * 4 + 3]) << 24);
  }
  std::uint32_t a = state_[0];
  std::uint32_t b = state_[1];
  std::uint32_t c = state_[2];
  std::uint32_t d = state_[3];
  // Four rounds of 16 steps, each with its own mixing function and word order: step 16 takes word
  // 1, step 32 word 5, step 48 word 0.
  for (int step = 0; step < 64; ++step) {
    std::uint32_t mixed;
    int word;
    if (step < 16) {
      mixed = (b & c) | (~b & d);
      word = step;
    } else if (step < 32) {
      mixed = (b & d) | (c & ~d);
      word = (5 * step + 1) % 16;
    } else if (step < 48) {
      mixed = b ^ c ^ d;
      word = (3 * step + 5) % 16;
    } else {
      mixed = c ^ (b | ~d);
      word = (7 * step) % 16;
    }
    const std::uint32_t next = b + RotateLeft(a + mixed + kSines[step] + words[word], kShifts[step]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the state, chaining it to earlier blocks.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

int Md5Context::Digest(const void* data, std::uint32_t length, std::uint8_t digest[kDigestSize]) {
  // A zero length is refused here, though Update and Finish accept one.
  if (data == nullptr || digest == nullptr || length == 0) return -1;
  Md5Context context;
  context.Update(data, length);
  context.Finish(digest);
  return 0;
}
