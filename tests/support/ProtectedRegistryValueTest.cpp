#include "support/zephrane/ProtectedRegistryValue.h"
#include "tests/support/ProtectedValueTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using test::Bytes;
using namespace ProtectedRegistryValue;

// Blobs worked out with a separate implementation of the key stream, the combiner and MD5.
const Bytes kDwordOneBlob = {0x4b, 0x53, 0x52, 0x47, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                             0x04, 0x00, 0x00, 0x00, 0x5e, 0x2d, 0x32, 0x88, 0xd3, 0xce, 0x4d, 0x39,
                             0x3f, 0x27, 0x85, 0xd5, 0x80, 0xe5, 0x25, 0x98, 0x4d, 0x72, 0x28, 0x14};
const Bytes kAbcTextBlob = {0x4b, 0x53, 0x52, 0x47, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x00, 0x00, 0x4c, 0x3a, 0x67, 0x86, 0xcd, 0x8b, 0x42, 0x98,
                            0x40, 0x29, 0x92, 0xed, 0x36, 0xcc, 0x99, 0x3b, 0xad, 0x70, 0x09, 0xf3};

Bytes Pack(const Bytes& payload, DWORD type) {
  Bytes blob(kHeaderSize + payload.size());
  EXPECT_EQ(packProtectedBlob(payload.data(), static_cast<std::uint32_t>(payload.size()), type, blob.data(),
                              static_cast<std::uint32_t>(blob.size())),
            0u);
  return blob;
}

// Returns the code and fills type and payload; the blob itself must come through unchanged.
std::uint32_t Unpack(Bytes blob, DWORD* type, Bytes* payload) {
  DWORD size = 0;
  std::uint32_t result =
      unpackProtectedBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), type, nullptr, &size);
  if (result != 0 || payload == nullptr) return result;
  payload->assign(size, 0);
  const Bytes before = blob;
  result = unpackProtectedBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), type, payload->data(), &size);
  EXPECT_EQ(blob, before);
  return result;
}

void Redigest(Bytes& blob) {
  std::memset(blob.data() + 16, 0, 16);
  const Bytes digest = test::PlatformMd5(blob.data(), blob.size());
  ASSERT_EQ(digest.size(), 16u);
  std::memcpy(blob.data() + 16, digest.data(), 16);
}

TEST(ProtectedRegistryValueTest, PackMatchesDerivedBlobs) {
  const std::uint32_t one = 1;
  EXPECT_EQ(Pack(Bytes(reinterpret_cast<const std::uint8_t*>(&one), reinterpret_cast<const std::uint8_t*>(&one) + 4),
                 REG_DWORD),
            kDwordOneBlob);
  EXPECT_EQ(Pack(Bytes{'a', 'b', 'c', 0}, REG_SZ), kAbcTextBlob);
}

TEST(ProtectedRegistryValueTest, DigestAgreesWithThePlatform) {
  Bytes blob = Pack(Bytes(300, 0x5a), REG_BINARY);
  const Bytes stored(blob.begin() + 16, blob.begin() + 32);
  Redigest(blob);
  EXPECT_EQ(Bytes(blob.begin() + 16, blob.begin() + 32), stored);
}

TEST(ProtectedRegistryValueTest, PackRefusesSmallDestinationsAndEmptyPayloads) {
  const Bytes payload = {1, 2, 3, 4};
  Bytes destination(35, 0xee);
  EXPECT_EQ(packProtectedBlob(payload.data(), 4, REG_DWORD, destination.data(), 35), 122u);
  EXPECT_EQ(destination, Bytes(35, 0xee));
  Bytes blob(32);
  EXPECT_EQ(packProtectedBlob(payload.data(), 0, REG_DWORD, blob.data(), 32), kScrambleFailed);
  Bytes roomy(36);
  EXPECT_EQ(packProtectedBlob(nullptr, 4, REG_DWORD, roomy.data(), 36), kScrambleFailed);
  EXPECT_EQ(packProtectedBlob(payload.data(), 4, REG_DWORD, nullptr, 36), 122u);
}

TEST(ProtectedRegistryValueTest, UnpackDeliversTypeAndPayload) {
  DWORD type = 0;
  Bytes payload;
  ASSERT_EQ(Unpack(kAbcTextBlob, &type, &payload), 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(payload, (Bytes{'a', 'b', 'c', 0}));

  // A destination below the payload length is left alone.
  Bytes blob = kDwordOneBlob;
  Bytes small(3, 0xee);
  DWORD size = 3;
  EXPECT_EQ(unpackProtectedBlob(blob.data(), 36, &type, small.data(), &size), 234u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small, Bytes(3, 0xee));
}

// Every change of one byte, to every other value, anywhere in the blob, is detected.
TEST(ProtectedRegistryValueTest, EverySingleByteChangeIsRefused) {
  for (const Bytes* original : {&kDwordOneBlob, &kAbcTextBlob}) {
    for (std::size_t position = 0; position < original->size(); ++position) {
      for (int delta = 1; delta < 256; ++delta) {
        Bytes blob = *original;
        blob[position] = static_cast<std::uint8_t>(blob[position] + delta);
        DWORD type = 0;
        ASSERT_EQ(Unpack(blob, &type, nullptr), 13u) << "position " << position << " delta " << delta;
      }
    }
  }
}

TEST(ProtectedRegistryValueTest, HeaderChecksWithAValidDigest) {
  DWORD type = 0;
  Bytes payload;

  Bytes versionTwo = kDwordOneBlob;
  versionTwo[4] = 2;
  Redigest(versionTwo);
  ASSERT_EQ(Unpack(versionTwo, &type, &payload), 0u);
  EXPECT_EQ(payload, (Bytes{1, 0, 0, 0}));

  Bytes otherType = kDwordOneBlob;
  otherType[12] = 0x42;
  Redigest(otherType);
  ASSERT_EQ(Unpack(otherType, &type, &payload), 0u);
  EXPECT_EQ(type, 0x42u);

  Bytes badMagic = kDwordOneBlob;
  badMagic[3] = 'H';
  Redigest(badMagic);
  EXPECT_EQ(Unpack(badMagic, &type, &payload), 13u);

  Bytes longer = kDwordOneBlob;
  longer.push_back(0);
  Redigest(longer);
  EXPECT_EQ(Unpack(longer, &type, &payload), 13u);

  Bytes header(kDwordOneBlob.begin(), kDwordOneBlob.begin() + 31);
  EXPECT_EQ(Unpack(header, &type, &payload), 13u);
}

}  // namespace
