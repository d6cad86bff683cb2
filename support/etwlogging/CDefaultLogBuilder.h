#pragma once

#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/LoggingConfigListenerIf.h"

namespace ETWLogging {

// The process logger's builder: the rotating-file logger when the caller forces mechanism 1 or the protected
// registry value "Logging Mechanism" is 1, the ETW logger otherwise (also when the setting cannot be read). Writes
// no record.
class CDefaultLogBuilder final : public CLogBuilderIf_ex {
 public:
  // Build_ex without a configuration name.
  bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName, std::int32_t mechanism,
             CLoggingIf** out, Zephrane::CRegKey* configKey) override;
  // configKey, when given, is where "Logging Mechanism" is read; otherwise the protected value under HKLM.
  bool Build_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                const wchar_t* hostName, std::int32_t mechanism, CLoggingIf** out,
                Zephrane::CRegKey* configKey) override;
};

// Make and initialise one back end into *out, and AddRef it. False, with *out untouched and nothing kept, when *out
// is already set, when a group or host name is given but empty, or when the logger cannot be made or initialised.
bool CreateETWLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                     const wchar_t* hostName, CLoggingIf** out, LoggingConfigListenerIf* listener);
bool CreateFileLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                      const wchar_t* hostName, CLoggingIf** out, LoggingConfigListenerIf* listener);

}  // namespace ETWLogging
