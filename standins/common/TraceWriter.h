#pragma once

#include "support/zephrane/UniqueHandles.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace StandIn {

// Appends one line per call to a text file (UTF-8) that others may read, write and delete while it is open:
//   <sequence> TAB <thread id> TAB <instance number> TAB <export, method or callback> TAB <arguments> TAB <result>
// The instance number is the writer's own (a bus instance, a COM object). Sequence numbers are unique and increasing
// across all writers of the process, in the order of the lines of one file. Each line is written in one piece; a file that cannot be opened or written is silently given up.
class TraceWriter {
 public:
  TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Starts writing to path (empty: stop tracing). Thread-safe with write().
  void open(const std::wstring& path);

  void write(unsigned instance, const wchar_t* what, const std::wstring& arguments, const std::wstring& result);

  // A string argument, quoted, with backslash, quote and control characters escaped; null shows as null.
  static std::wstring quote(const wchar_t* text);
  static std::wstring hex(std::uint64_t value);

 private:
  std::mutex mutex_;
  Zephrane::UniqueFileHandle file_;
};

}  // namespace StandIn
