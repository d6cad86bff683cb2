#pragma once

#include "support/etwlogging/CLoggingIf.h"
#include "support/etwlogging/EventRecord.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace ETWLogging {

// The logger interface of the ETW back end: the configuration-aware initialisation and the trace session's side.
class CLoggingIf_ex : public CLoggingIf {
 public:
  // Initialise with a named logging configuration (null or empty: the built-in one). 20001 when the provider is
  // already registered; 87 for an empty group or host name or a configuration that cannot be loaded. A listener
  // given (null: the logger makes its own) belongs to the logger once this succeeds; after a failure the caller
  // still owns it.
  virtual std::uint32_t Initialize_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                                      const wchar_t* hostName, LoggingConfigListenerIf* listener) = 0;
  // Whether handle is the session that enabled this provider.
  virtual bool IsOwnLoggerHandle(std::uint64_t handle) = 0;
  // A trace session's enable (4) or disable (5) notification; 87 for any other request.
  virtual std::uint32_t ControlCallback(std::uint32_t requestCode, void* buffer) = 0;
  virtual void SetEventClassGuid() = 0;
  // The file name of a module's path (null: the program); out is untouched when it cannot be read.
  virtual void GetModuleName(HMODULE module, std::wstring& out, bool stripExtension) = 0;
  virtual void BuildComponentPath() = 0;
  // Releases the provider registration; the code of the release, 0 when there was none.
  virtual std::uint32_t UnregisterProvider() = 0;
  // Switches the logger off and releases the registration.
  virtual std::uint32_t Shutdown() = 0;
  virtual void FillEventRecord(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                               EventRecord& record) = 0;
};

}  // namespace ETWLogging
