#include "support/etwlogging/CDefaultLogBuilder.h"

#include "support/etwlogging/CETWLogging.h"
#include "support/etwlogging/CLogging.h"
#include "support/zephrane/CObfuscatedRegKey.h"

#include <memory>
#include <new>

namespace ETWLogging {
namespace {

constexpr wchar_t kLoggingKey[] = L"SOFTWARE\\Kestrane\\Logging";
constexpr wchar_t kLoggingMechanism[] = L"Logging Mechanism";
constexpr std::uint32_t kFileLogging = 1;

CDefaultLogBuilder* g_defaultLogBuilder = nullptr;

bool IsGivenButEmpty(const wchar_t* name) { return name != nullptr && *name == L'\0'; }

template <typename Logger>
bool CreateLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                  const wchar_t* hostName, CLoggingIf** out, LoggingConfigListenerIf* listener) {
  if (out == nullptr || *out != nullptr || IsGivenButEmpty(groupName) || IsGivenButEmpty(hostName)) return false;
  // Owned here until it is handed out, also when its initialisation throws.
  std::unique_ptr<Logger> logger(new (std::nothrow) Logger());
  if (!logger) return false;

  std::uint32_t code = ERROR_INVALID_FUNCTION;
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(static_cast<CLoggingIf*>(logger.get()))) {
    code = extended->Initialize_ex(configName, groupName, moduleInstance, hostName, listener);
  }
  if (code != 0) code = logger->Initialize(groupName, moduleInstance, hostName, listener);
  if (code != 0) return false;
  *out = logger.release();
  (*out)->AddRef();
  return true;
}

// True only when the setting is readable and exactly 1.
bool IsFileLoggingConfigured(Zephrane::CRegKey* configKey) {
  std::uint32_t mechanism = 0;
  if (configKey != nullptr) {
    return configKey->QueryDWORDValue(kLoggingMechanism, mechanism) == ERROR_SUCCESS && mechanism == kFileLogging;
  }
  Zephrane::CObfuscatedRegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, kLoggingKey, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
         key.QueryDWORDValue(kLoggingMechanism, mechanism) == ERROR_SUCCESS && mechanism == kFileLogging;
}

}  // namespace

bool CreateETWLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                     const wchar_t* hostName, CLoggingIf** out, LoggingConfigListenerIf* listener) {
  return CreateLogger<CETWLogging>(configName, groupName, moduleInstance, hostName, out, listener);
}

bool CreateFileLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                      const wchar_t* hostName, CLoggingIf** out, LoggingConfigListenerIf* listener) {
  return CreateLogger<CLogging>(configName, groupName, moduleInstance, hostName, out, listener);
}

bool CDefaultLogBuilder::Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                               std::int32_t mechanism, CLoggingIf** out, Zephrane::CRegKey* configKey) {
  return Build_ex(nullptr, groupName, moduleInstance, hostName, mechanism, out, configKey);
}

bool CDefaultLogBuilder::Build_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                                  const wchar_t* hostName, std::int32_t mechanism, CLoggingIf** out,
                                  Zephrane::CRegKey* configKey) {
  if (mechanism == static_cast<std::int32_t>(kFileLogging) || IsFileLoggingConfigured(configKey)) {
    return CreateFileLogger(configName, groupName, moduleInstance, hostName, out, nullptr);
  }
  return CreateETWLogger(configName, groupName, moduleInstance, hostName, out, nullptr);
}

CLogBuilderIf_ex* GetDefaultLogBuilder() {
  if (g_defaultLogBuilder == nullptr) g_defaultLogBuilder = new (std::nothrow) CDefaultLogBuilder();
  return g_defaultLogBuilder;
}

void ReleaseDefaultLogBuilder() {
  delete g_defaultLogBuilder;
  g_defaultLogBuilder = nullptr;
}

}  // namespace ETWLogging
