#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace ETWLogging {

class LoggingConfigListenerIf;

// A logging back end. Codes are Win32-style, 0 meaning success.
class CLoggingIf {
 public:
  virtual ~CLoggingIf() = default;

  // 20001 when the logger is already initialised. The listener is optional.
  virtual std::uint32_t Initialize(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                                   LoggingConfigListenerIf* listener) = 0;
  // Makes the back end ready to write; called before every Log.
  virtual std::uint32_t Register() = 0;
  virtual void GetComponentPath(std::wstring& componentPath);
  virtual void GetGroupName(std::wstring& groupName);
  virtual std::uint32_t Uninitialize() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  virtual void LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                    const wchar_t* format, ...) = 0;
  // Writes one formatted message.
  virtual std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                            std::uint32_t level, const wchar_t* message) = 0;
  virtual bool IsLevelEnabled(std::uint32_t level) = 0;
  virtual void SetMaxEntries(std::uint32_t maxEntries) = 0;
  virtual std::uint32_t GetMaxEntries() = 0;
  virtual void SetMaxSize(std::uint32_t maxSize) = 0;
  virtual std::uint32_t GetMaxSize() = 0;
  virtual void SetSeverity(std::uint32_t severity) = 0;
  virtual std::uint32_t GetSeverity() = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

  // Expand the format into at most 4159 characters and Log it at the level of the name; Log's code is returned.
  virtual std::uint32_t LogNormal(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                  const wchar_t* format, ...);
  virtual std::uint32_t LogError(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                 const wchar_t* format, ...);
  virtual std::uint32_t LogWarning(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                   const wchar_t* format, ...);
  virtual std::uint32_t LogCritical(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                    const wchar_t* format, ...);
  virtual std::uint32_t LogInformation(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                       const wchar_t* format, ...);

 protected:
  std::uint32_t LogFormattedV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                              std::uint32_t line, const wchar_t* format, va_list args);
};

// The text of one record as the process logger and the ETW logger hand it on: the whole expansion of the format,
// but a text longer than 4160 characters is cut to its first 2080.
std::wstring FormatRecordTextV(const wchar_t* format, va_list args);
// The part of an expanded text that a record carries, by the same rule.
std::wstring_view CutRecordText(std::wstring_view text);

}  // namespace ETWLogging
