#pragma once

#include "support/etwlogging/CLoggingIf_ex.h"
#include "support/etwlogging/ETWAppProperties.h"
#include "support/etwlogging/ETWTraceAPI.h"
#include "support/etwlogging/LoggingConfigListenerIf.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ETWLogging {

// The ETW back end of the process logger: a classic (MOF) trace provider that turns each record into one trace
// event. The provider is registered by the first Register; the session that enables it receives the events.
// Logging threads and the system's notification thread share the switch, the threshold and the session handle
// without a lock; registration and its release are serialised.
class CETWLogging final : public CLoggingIf_ex {
 public:
  // The trace functions default to the system's; a table handed in must outlive the logger.
  explicit CETWLogging(ETWTraceAPI* traceApi = nullptr);
  CETWLogging(const CETWLogging&) = delete;
  CETWLogging& operator=(const CETWLogging&) = delete;
  ~CETWLogging() override;

  std::uint32_t Initialize(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                           LoggingConfigListenerIf* listener) override;
  // 0 once registered; else the result of the one registration attempt, which is not repeated even when it failed.
  std::uint32_t Register() override;
  void GetComponentPath(std::wstring& componentPath) override;
  void GetGroupName(std::wstring& groupName) override;
  std::uint32_t Uninitialize() override;
  void SetEnabled(bool enabled) override;
  bool IsEnabled() override;
  // Sends one event when the logger is on, the level passes and the format is not empty; nothing is reported.
  void LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
            const wchar_t* format, ...) override;
  std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line, std::uint32_t level,
                    const wchar_t* message) override;
  // At least the threshold, or level 3 whatever the threshold.
  bool IsLevelEnabled(std::uint32_t level) override;
  void SetMaxEntries(std::uint32_t maxEntries) override;
  std::uint32_t GetMaxEntries() override;
  void SetMaxSize(std::uint32_t maxSize) override;
  std::uint32_t GetMaxSize() override;
  // Clamped to 1 .. 6.
  void SetSeverity(std::uint32_t severity) override;
  std::uint32_t GetSeverity() override;
  // Nothing is counted: the logger lives until its owner deletes it.
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  std::uint32_t Initialize_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                              const wchar_t* hostName, LoggingConfigListenerIf* listener) override;
  bool IsOwnLoggerHandle(std::uint64_t handle) override;
  std::uint32_t ControlCallback(std::uint32_t requestCode, void* buffer) override;
  void SetEventClassGuid() override;
  void GetModuleName(HMODULE module, std::wstring& out, bool stripExtension) override;
  void BuildComponentPath() override;
  std::uint32_t UnregisterProvider() override;
  std::uint32_t Shutdown() override;
  void FillEventRecord(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                       EventRecord& record) override;

 private:
  // The control callback registered with the system; the context is the logger.
  static ULONG WINAPI ControlCallbackEntry(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize,
                                           PVOID buffer);

  // One event of a record whose level and switch have passed; the texts are only read during the call.
  void SendRecord(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                  std::wstring_view message);
  void SendEvent(std::uint32_t level, const EventRecord& record);

  ETWTraceAPI* traceApi_;
  std::atomic<bool> registered_{false};
  CRITICAL_SECTION criticalSection_;
  std::uint32_t processId_ = 0;
  GUID eventClassGuid_{};
  std::unique_ptr<LoggingConfigListenerIf> listener_;
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint32_t> severity_{3};
  std::wstring groupName_;
  std::wstring processFileName_;
  std::wstring moduleName_;
  std::wstring componentPath_;
  std::wstring imageFileName_;
  std::wstring imageVersion_;
  std::atomic<std::uint64_t> sessionHandle_{0};
  std::uint64_t registrationHandle_ = 0;
  internal::ETWAppProperties properties_;
};

}  // namespace ETWLogging
