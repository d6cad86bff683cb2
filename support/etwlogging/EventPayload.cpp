/*
 * Serialises an EventRecord into a flat byte payload of tagged fields. Build clears the buffer and
 * appends the record's fields in a fixed order through AppendNumber and AppendText. Both of these
 * go through AppendField, which writes a ten-byte header and then the data.
 */
#include "support/etwlogging/EventPayload.h"

#include <cstring>

namespace ETWLogging {
namespace {

// These are the ids written into each field header. Build writes them in its own order, not
// numeric order: field 13 follows field 5.
enum FieldId : std::uint32_t {
  kProcessIdField = 4,
  kThreadIdField = 5,
  kSourceFileField = 6,
  kLineField = 7,
  kFunctionField = 8,
  kImageFileNameField = 9,
  kImageVersionField = 10,
  kGroupNameField = 11,
  kMessageField = 12,
  kProcessFileNameField = 13,
};

enum TypeCode : std::uint32_t {
  kIdentifierType = 2,
  kTextType = 4,
  kLineType = 5,
};

// The largest even byte count a 16-bit length holds.
constexpr std::size_t kMaxTextCharacters = 0xFFFF / sizeof(char16_t);

// AppendText scales by sizeof(wchar_t) while the limit is counted in char16_t, so the two sizes
// must agree.
static_assert(sizeof(wchar_t) == 2, "payload texts are UTF-16");

// Writes the low bytes of value, least significant first. Example: 0x01020304 with four bytes
// gives 04 03 02 01, and with two bytes gives 04 03.
void PutLittleEndian(std::uint8_t* out, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool EventPayload::Build(const EventRecord& record) {
  // Resetting keeps a reused payload from carrying the previous event's bytes.
  buffer_.Reset();
  // The chain stops at the first failed append, which can leave the buffer holding only the
  // leading fields.
  return AppendNumber(kProcessIdField, kIdentifierType, record.processId) &&
         AppendNumber(kThreadIdField, kIdentifierType, record.threadId) &&
         AppendText(kProcessFileNameField, record.processFileName) &&
         AppendText(kSourceFileField, record.sourceFile) &&
         AppendNumber(kLineField, kLineType, record.line) &&
         AppendText(kFunctionField, record.function) &&
         AppendText(kImageFileNameField, record.imageFileName) &&
         AppendText(kImageVersionField, record.imageVersion) &&
         AppendText(kGroupNameField, record.groupName) &&
         AppendText(kMessageField, record.message);
}

bool EventPayload::AppendField(std::uint32_t id, std::uint32_t typeCode, const void* data, std::uint16_t length) {
  std::uint8_t head[10];
  PutLittleEndian(head, id, 4);
  PutLittleEndian(head + 4, typeCode, 4);
  PutLittleEndian(head + 8, length, 2);
  if (!buffer_.Append(head, sizeof(head))) return false;
  // A zero length skips the data append, so the data pointer of an empty text is never read.
  return length == 0 || buffer_.Append(static_cast<const std::uint8_t*>(data), length);
}

bool EventPayload::AppendNumber(std::uint32_t id, std::uint32_t typeCode, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLittleEndian(bytes, value, 4);
  return AppendField(id, typeCode, bytes, sizeof(bytes));
}

bool EventPayload::AppendText(std::uint32_t id, std::wstring_view text) {
  // Example: a 40000-character message is cut to 32767 characters, or 65534 bytes, which fits the
  // 16-bit length.
  const std::size_t characters = text.size() < kMaxTextCharacters ? text.size() : kMaxTextCharacters;
  return AppendField(id, kTextType, text.data(), static_cast<std::uint16_t>(characters * sizeof(wchar_t)));
}

}  // namespace ETWLogging
