#pragma once

#include "support/etwlogging/EventRecord.h"
#include "support/zephrane/PayloadBuffer.h"

#include <cstdint>
#include <string_view>

namespace ETWLogging {

// The serialised fields of one trace event: for each field its id (u32), type code (u32), byte length (u16) and
// that many bytes, little-endian and unpadded. A text is written as UTF-16 without its NUL and cut to the
// 32767 characters that its 16-bit length can state.
class EventPayload {
 public:
  // Replaces the content with the record's ten fields; false when the buffer could not grow.
  bool Build(const EventRecord& record);

  const std::uint8_t* Data() const { return buffer_.Data(); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(buffer_.Size()); }

 private:
  bool AppendField(std::uint32_t id, std::uint32_t typeCode, const void* data, std::uint16_t length);
  bool AppendNumber(std::uint32_t id, std::uint32_t typeCode, std::uint32_t value);
  bool AppendText(std::uint32_t id, std::wstring_view text);

  PayloadBuffer buffer_;
};

}  // namespace ETWLogging
