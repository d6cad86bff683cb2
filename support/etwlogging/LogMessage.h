#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <type_traits>

enum LogLevel : std::uint32_t {
  LOG_LEVEL_NORMAL = 1,
  LOG_LEVEL_WARNING = 2,
  LOG_LEVEL_INFORMATION = 3,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_CRITICAL = 5,
  LOG_LEVEL_NONE = 6,  // a threshold that no record reaches
};

// The name of a level ("Normal" ... "Critical"); null for any level without a name.
const wchar_t* LogLevelName(std::uint32_t level) noexcept;

// Who logs: read by the first log call or level test of the process only; later changes have no effect.
struct LoggingIdentity {
  const wchar_t* configName = nullptr;
  const wchar_t* groupName = L"_no_group";
  HINSTANCE moduleInstance = nullptr;
  const wchar_t* hostName = L"_no_host";
  std::int32_t mechanism = 0;  // 1 forces the file logger
};

extern LoggingIdentity g_loggingIdentity;

// Formats the record and hands it to the process logger; writes nothing when there is none. Does not test the
// level: log sites test IsLogLevelEnabled first (LogRecord does both). The format is a wide printf format in which
// "%s" takes a wide string. A text longer than 4160 characters is cut to its first 2080.
void LogMessage(LogLevel level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                const wchar_t* format, ...);

// False when there is no process logger.
bool IsLogLevelEnabled(LogLevel level);

// A log site: the level test, then the record. Arguments must be what the format's conversions take (numbers and
// C strings), never class objects.
template <typename... Args>
void LogRecord(LogLevel level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
               const wchar_t* format, Args... args) {
  static_assert((std::is_scalar_v<Args> && ...), "log arguments must be numbers or C strings");
  if (IsLogLevelEnabled(level)) LogMessage(level, sourceFile, function, line, format, args...);
}
