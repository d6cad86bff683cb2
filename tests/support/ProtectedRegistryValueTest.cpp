/*
 * Tests packing and unpacking of protected registry blobs against fixed blobs and the platform's
 * own MD5. A blob is a 32-byte header, whose bytes 16 to 31 hold a digest, followed by the payload
 * in altered form. Redigest rewrites that digest after a change, so the other header checks can be
 * reached.
 */
#include "support/zephrane/ProtectedRegistryValue.h"
#include "tests/support/ProtectedValueTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using test::Bytes;
using test::kAbcTextBlob;
using test::kDwordOneBlob;
using test::PackBlob;
using test::Redigest;
using test::Unpack;
using namespace ProtectedRegistryValue;

TEST(ProtectedRegistryValueTest, PackMatchesDerivedBlobs) {
  const std::uint32_t one = 1;
  const auto* oneBytes = reinterpret_cast<const std::uint8_t*>(&one);
  // The DWORD's own memory, 01 00 00 00 in Windows' little-endian layout, is packed.
  EXPECT_EQ(PackBlob(Bytes(oneBytes, oneBytes + 4), REG_DWORD), kDwordOneBlob);
  EXPECT_EQ(PackBlob(Bytes{'a', 'b', 'c', 0}, REG_SZ), kAbcTextBlob);
}

TEST(ProtectedRegistryValueTest, DigestAgreesWithThePlatform) {
  Bytes blob = PackBlob(Bytes(300, 0x5a), REG_BINARY);
  // The packed digest must equal the platform MD5 of the blob with that field zeroed, as Redigest
  // computes it.
  const Bytes stored(blob.begin() + 16, blob.begin() + 32);
  Redigest(blob);
  EXPECT_EQ(Bytes(blob.begin() + 16, blob.begin() + 32), stored);
}

TEST(ProtectedRegistryValueTest, PackRefusesSmallDestinationsAndEmptyPayloads) {
  const Bytes payload = {1, 2, 3, 4};
  Bytes destination(35, 0xee);
  // A 4-byte payload needs 36 bytes; at 35 the call fails and writes nothing.
  EXPECT_EQ(packProtectedBlob(payload.data(), 4, REG_DWORD, destination.data(), 35), 122u);
  EXPECT_EQ(destination, Bytes(35, 0xee));
  Bytes blob(32);
  // Empty and null payloads fail in the scrambling step; a null destination fails as too small.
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
  // The failing call still reports the needed 4 in size.
  EXPECT_EQ(unpackProtectedBlob(blob.data(), 36, &type, small.data(), &size), 234u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small, Bytes(3, 0xee));
}

// Every change of one byte, to every other value, anywhere in the blob, is detected.
TEST(ProtectedRegistryValueTest, EverySingleByteChangeIsRefused) {
  // 2 blobs × 36 bytes × 255 deltas gives 18360 unpacks, each of which must fail.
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
  // Byte 4 changed from 1 to 2 is accepted once the digest matches again.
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
  // A trailing byte is refused despite a matching digest.
  longer.push_back(0);
  Redigest(longer);
  EXPECT_EQ(Unpack(longer, &type, &payload), 13u);

  Bytes header(kDwordOneBlob.begin(), kDwordOneBlob.begin() + 31);
  EXPECT_EQ(Unpack(header, &type, &payload), 13u);
}

}  // namespace
