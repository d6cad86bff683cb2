/*
 * Checks that Message::create keeps the name, sender and payload it is given and fills a
 * fixed-size header. The header is compared byte for byte against a template, and its size field
 * is checked over a table of string lengths. Only the low 16 bits of the size are kept, so the
 * count wraps at 65,536.
 */
#include "framework/message/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Vorlund::Message;

// Copies all sizeof(MessageHeader) raw header bytes so that a whole header can be compared as one
// vector.
std::vector<std::uint8_t> HeaderBytes(const Message& message) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.header.get());
  return std::vector<std::uint8_t>(bytes, bytes + sizeof(MessageHeader));
}

TEST(Message, NewHeaderBytesFollowTheTemplate) {
  const auto message = Message::create(L"Context.Retrieved", L"Harvelt", L"{}");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->name, L"Context.Retrieved");
  EXPECT_EQ(message->sender, L"Harvelt");
  EXPECT_EQ(message->payload, L"{}");

  // 106 bytes with every string empty, plus two bytes per wide character: 17 in the name, 7 in the
  // sender and 2 in the payload give 106 + 52 = 158, stored low byte first at offsets 2 and 3.
  const std::uint32_t size = 106 + 2 * (17 + 7 + 2);
  std::vector<std::uint8_t> expected(100, 0);
  expected[0] = 1;
  expected[2] = static_cast<std::uint8_t>(size & 0xFF);
  expected[3] = static_cast<std::uint8_t>(size >> 8);
  expected[10] = 0x0B;
  EXPECT_EQ(HeaderBytes(*message), expected);
}

struct SizeCase {
  std::size_t nameLength;
  std::size_t senderLength;
  std::size_t payloadLength;
  std::uint32_t messageSize;
};

class MessageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeTest, CountsHeaderStringsAndNulsInItsLow16Bits) {
  const SizeCase& sizes = GetParam();
  const auto message = Message::create(std::wstring(sizes.nameLength, L'n'), std::wstring(sizes.senderLength, L's'),
                                       std::wstring(sizes.payloadLength, L'p'));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header->messageSize, sizes.messageSize);
}

// The last case wraps once: 106 + 80000 = 80106, and 80106 minus 65536 leaves 14570.
INSTANTIATE_TEST_SUITE_P(Sizes, MessageSizeTest,
                         ::testing::Values(SizeCase{0, 0, 0, 106}, SizeCase{1, 0, 0, 108}, SizeCase{0, 1, 0, 108},
                                           SizeCase{0, 0, 1, 108},
                                           // 65,536 bytes in all: the size field wraps to 0, then on.
                                           SizeCase{15, 0, 32700, 0}, SizeCase{16, 0, 32700, 2},
                                           SizeCase{0, 0, 40000, (106 + 80000) & 0xFFFF}));

}  // namespace
