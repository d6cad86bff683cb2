#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <memory>

namespace Zephrane {
class ILoggingHandler;
}

namespace ETWLogging {

class CLoggingIf;

// The process logger: the back end chosen once per process, and the support library's handler that it registered.
class LoggerHolder {
 public:
  LoggerHolder() = default;
  LoggerHolder(const LoggerHolder&) = delete;
  LoggerHolder& operator=(const LoggerHolder&) = delete;
  ~LoggerHolder();

  // Asks the default builder for a back end; without one the holder stays empty and writes nothing.
  void Init(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
            std::int32_t mechanism);

  // 1627 without a logger; otherwise the code of the back end's Register or, when that succeeded, of its Log.
  std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line, std::uint32_t level,
                    const wchar_t* message);

  bool IsLevelEnabled(std::uint32_t level);

  // The support library's handler tears itself down before the holder and forgets its registration here.
  void ForgetRegisteredHandler(Zephrane::ILoggingHandler* handler) noexcept;

 private:
  void UnregisterHandler() noexcept;

  std::unique_ptr<CLoggingIf> logger_;
  Zephrane::ILoggingHandler* registeredHandler_ = nullptr;
};

// The process logger, created by the first call with that call's identity and the same for every later call; null
// when it could not be allocated. An exception thrown while it is created reaches the caller, and the next call
// tries again. The creation must not log through LogMessage.
LoggerHolder* GetLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                        const wchar_t* hostName, std::int32_t mechanism);

// The published process logger, without creating it; null before the first GetLogger and after ReleaseLogger.
LoggerHolder* PublishedLogger() noexcept;

// Unpublishes and frees the process logger; runs at exit.
void ReleaseLogger() noexcept;

}  // namespace ETWLogging
