#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace Zephrane {
class CRegKey;
}

namespace ETWLogging {
namespace internal {

// A named logging configuration: the provider GUID the ETW logger registers and where its registry switches
// live, either stored (protected) under HKEY_LOCAL_MACHINE "SOFTWARE\Kestrane.logging\<name>" or the built-in
// "Telvar". The session, controller, mutex and file values are kept for the configuration's other readers.
class ETWAppProperties {
 public:
  ETWAppProperties() = default;
  ETWAppProperties(const ETWAppProperties&) = default;
  ETWAppProperties& operator=(const ETWAppProperties&) = default;
  virtual ~ETWAppProperties() = default;

  // Loads the named configuration (null or empty: "Telvar"): the stored one when its key opens, else the
  // built-in one, which only "Telvar" has. Loads once: false when a configuration is already set.
  virtual bool Load(const wchar_t* configName);
  // The common application-data folder; 87 (and out empty) when it cannot be read.
  virtual std::uint32_t GetCommonAppData(std::wstring& out);
  // Reads the stored configuration whose key configKey holds; the key's handle moves into a protected key.
  // False when a sub key or a required value cannot be read (values read before keep their new contents).
  virtual bool LoadFromRegistry(const std::wstring& commonAppData, Zephrane::CRegKey& configKey);
  // The built-in values; false unless the configuration is "Telvar" (in any case).
  virtual bool LoadDefaults(const std::wstring& commonAppData);
  virtual std::wstring EtlFileName() const;
  virtual std::wstring BaseKeyPath() const;
  // BaseKeyPath\configName, then \subKey when one is given.
  virtual std::wstring ConfigKeyPath(const wchar_t* subKey) const;

  std::wstring configName;
  std::wstring commonAppData;
  GUID sessionGuid{};
  std::wstring sessionName;
  GUID providerGuid{};
  std::wstring ownerMutexName;
  std::wstring logPath;
  std::wstring etlPath;
  std::wstring etlFile;
  std::wstring controllerPath;
  HKEY rootKey = HKEY_LOCAL_MACHINE;
  std::wstring configKeyPath;
  std::wstring controllerKeyPath;
  std::wstring providerKeyPath;
};

}  // namespace internal
}  // namespace ETWLogging
