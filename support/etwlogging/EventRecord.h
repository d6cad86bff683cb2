#pragma once

#include <cstdint>
#include <string>

namespace ETWLogging {

// The content of one trace event, in the order its fields are written.
struct EventRecord {
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  std::wstring processFileName;
  std::wstring sourceFile;
  std::wstring function;
  std::uint32_t line = 0;
  std::wstring imageFileName;
  std::wstring imageVersion;
  std::wstring groupName;
  std::wstring message;
};

}  // namespace ETWLogging
