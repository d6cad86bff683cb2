/*
 * Checks that EventPayload turns an EventRecord into a run of fields, each a 10-byte header
 * followed by its data. The first test compares a small record with the exact bytes expected. The
 * second walks the headers to show that texts too long for the 16-bit length are cut and the later
 * fields still line up.
 */
#include "support/etwlogging/EventPayload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ETWLogging::EventPayload;
using ETWLogging::EventRecord;

std::vector<std::uint8_t> BytesOf(const EventPayload& payload) {
  // Copies Size() bytes from Data(), so the payload can be compared with a plain vector.
  return std::vector<std::uint8_t>(payload.Data(), payload.Data() + payload.Size());
}

EventRecord SmallRecord() {
  EventRecord record;
  // Every byte of the numbers differs, so the table shows them stored least significant byte
  // first: 0x01020304 appears as 0x04, 0x03, 0x02, 0x01.
  record.processId = 0x01020304;
  record.threadId = 0x0A0B0C0D;
  record.processFileName = L"p";
  record.line = 0x11223344;
  record.function = L"fn";
  record.imageFileName = L"i";
  record.groupName = L"g";
  // A character outside ASCII shows the message written as UTF-16 little-endian: U+20AC appears as
  // 0xAC, 0x20.
  record.message = L"\u20AC";
  return record;
}

TEST(EventPayload, WritesTheTenFieldRecordsByteForByte) {
  EventPayload payload;
  ASSERT_TRUE(payload.Build(SmallRecord()));
  const std::vector<std::uint8_t> expected = {
      4,  0, 0, 0, 2, 0, 0, 0, 4, 0, 0x04, 0x03, 0x02, 0x01,  // process id
      5,  0, 0, 0, 2, 0, 0, 0, 4, 0, 0x0D, 0x0C, 0x0B, 0x0A,  // thread id
      13, 0, 0, 0, 4, 0, 0, 0, 2, 0, 'p',  0,                 // process file name
      6,  0, 0, 0, 4, 0, 0, 0, 0, 0,                          // source file, empty
      7,  0, 0, 0, 5, 0, 0, 0, 4, 0, 0x44, 0x33, 0x22, 0x11,  // line
      8,  0, 0, 0, 4, 0, 0, 0, 4, 0, 'f',  0,    'n',  0,     // function
      9,  0, 0, 0, 4, 0, 0, 0, 2, 0, 'i',  0,                 // image file name
      10, 0, 0, 0, 4, 0, 0, 0, 0, 0,                          // image version, empty
      11, 0, 0, 0, 4, 0, 0, 0, 2, 0, 'g',  0,                 // group name
      12, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0xAC, 0x20,              // message, UTF-16
  };
  EXPECT_EQ(BytesOf(payload), expected);

  // Building a second time on the same object must give the same bytes, not the old bytes with the
  // new ones appended.
  ASSERT_TRUE(payload.Build(SmallRecord()));
  EXPECT_EQ(BytesOf(payload), expected) << "a rebuild starts from an empty buffer";
}

std::uint32_t ReadLittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  // Assembles count bytes least significant first, matching how the payload stores its ids and
  // lengths.
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

TEST(EventPayload, TextsBeyondTheSixteenBitLengthAreCutSoTheFieldsStayInStep) {
  const std::wstring longGroup(70000, L'g');
  const std::wstring longMessage = std::wstring(32767, L'm') + L"cut";
  EventRecord record = SmallRecord();
  record.groupName = longGroup;
  record.message = longMessage;

  EventPayload payload;
  ASSERT_TRUE(payload.Build(record));
  const std::vector<std::uint8_t> bytes = BytesOf(payload);

  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> lengths;
  std::size_t at = 0;
  // Each step reads the 4-byte id at the header start and the 2-byte length at offset 8, then
  // skips the 10 header bytes and that many data bytes.
  while (at + 10 <= bytes.size()) {
    ids.push_back(ReadLittleEndian(bytes, at, 4));
    lengths.push_back(ReadLittleEndian(bytes, at + 8, 2));
    at += 10 + lengths.back();
  }
  // Landing exactly on the end shows that every length matches the data written after it.
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{4, 5, 13, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(lengths.size(), 10u);
  // Both long texts are cut to 32767 UTF-16 units, so each length is 32767 × 2 = 65534, the
  // largest even value a 16-bit length holds.
  EXPECT_EQ(lengths[8], 65534u);
  EXPECT_EQ(lengths[9], 65534u);
  // The message is 32767 'm' characters followed by "cut", so keeping 32767 units drops "cut". The
  // last unit is then 'm', 0, and the byte two from the end is 'm'.
  EXPECT_EQ(bytes[bytes.size() - 2], 'm') << "the message keeps its first 32767 characters";
}

}  // namespace
