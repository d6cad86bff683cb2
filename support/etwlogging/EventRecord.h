#pragma once

#include <cstdint>
#include <string_view>

namespace ETWLogging {

// The content of one trace event, in the order its fields are written. The texts are not copied: each views a
// string that outlives the event (the logger's own names, the caller's texts).
struct EventRecord {
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  std::wstring_view processFileName;
  std::wstring_view sourceFile;
  std::wstring_view function;
  std::uint32_t line = 0;
  std::wstring_view imageFileName;
  std::wstring_view imageVersion;
  std::wstring_view groupName;
  std::wstring_view message;
};

}  // namespace ETWLogging
