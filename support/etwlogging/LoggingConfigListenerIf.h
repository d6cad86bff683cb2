#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace ETWLogging {

class CETWLogging;

// Sets an ETW logger's switch and threshold when a trace session enables or disables it.
class LoggingConfigListenerIf {
 public:
  // flags are the session's enable flags.
  virtual void OnEnable(bool enable, std::uint32_t level, std::uint32_t flags) = 0;
  // False when a logger is already set or the argument is null.
  virtual bool SetLogger(CETWLogging* logger) = 0;
  // Where the provider's overrides live.
  virtual void GetProviderKey(HKEY& root, std::wstring& path) = 0;
  // Applies the "Enable" and "Severity" values of root\path to the logger; a missing key or value changes nothing.
  virtual void ReadOverrides(HKEY root, const std::wstring& path) = 0;

  virtual ~LoggingConfigListenerIf() = default;
};

}  // namespace ETWLogging
