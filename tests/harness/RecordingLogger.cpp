/*
 * Stores every log call as a LoggedRecord under a mutex; LogV formats its arguments first and
 * hands the text to Log, so both paths end in one record list whose strings the records own.
 */
#include "tests/harness/RecordingLogger.h"

#include "support/zephrane/WideFormat.h"

#include <cstdarg>

namespace test {

std::vector<LoggedRecord> RecordingLogger::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so callers can read it while other threads keep logging.
  return records_;
}

void RecordingLogger::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::uint32_t RecordingLogger::Initialize(const wchar_t* group, HINSTANCE instance, const wchar_t*,
                                          ETWLogging::LoggingConfigListenerIf*) {
  // A null group is kept as an empty name.
  groupName = group != nullptr ? group : L"";
  moduleInstance = instance;
  return 0;
}

void RecordingLogger::LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                           std::uint32_t line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = Zephrane::FormatWideV(format, args);
  va_end(args);
  // Log takes the level after the line, so the arguments are reordered here.
  Log(sourceFile, function, line, level, text.c_str());
}

std::uint32_t RecordingLogger::Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                   std::uint32_t level, const wchar_t* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back({level, sourceFile, function, line, message});
  return 0;
}

}  // namespace test
