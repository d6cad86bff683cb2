/*
 * Loads one named logging configuration, at most once per object. Load fixes the name and resolves
 * the common application-data folder. It then reads the stored configuration under
 * BaseKeyPath\name when that key opens, or else falls back to LoadDefaults, which only the
 * built-in name satisfies. Both paths append their log and ETL folders to the application-data
 * folder and fill the same key-path, GUID and name fields that the logger reads.
 */
#include "support/etwlogging/ETWAppProperties.h"

#include "support/zephrane/CObfuscatedRegKey.h"
#include "support/zephrane/CRegKey.h"

#include <shlobj.h>

#include <cwchar>

namespace ETWLogging {
namespace internal {
namespace {

constexpr wchar_t kBuiltInConfigName[] = L"Telvar";
constexpr wchar_t kDefaultLogFolder[] = L"\\Kestrane\\KSLOGS";
constexpr wchar_t kDefaultEtlFolder[] = L"\\Kestrane\\KSLOGS\\ETW";

// {491FB070-54CC-11E0-B8AF-0800200C9A66}
constexpr GUID kBuiltInSessionGuid = {0x491FB070, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
constexpr GUID kBuiltInProviderGuid = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

}  // namespace

bool ETWAppProperties::Load(const wchar_t* name) {
  // configName serves as the loaded marker, and it is set before any read, so even a failed Load
  // blocks every later one.
  if (!configName.empty()) return false;
  configName = (name != nullptr && *name != L'\0') ? name : kBuiltInConfigName;
  // An application-data folder already set is reused rather than queried again.
  if (commonAppData.empty() && GetCommonAppData(commonAppData) != 0) return false;

  Zephrane::CRegKey configKey;
  // Any failure to open the key, including its absence, falls through to the built-in values.
  if (configKey.Open(rootKey, ConfigKeyPath(nullptr).c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS) {
    return LoadFromRegistry(commonAppData, configKey);
  }
  return LoadDefaults(commonAppData);
}

std::uint32_t ETWAppProperties::GetCommonAppData(std::wstring& out) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) {
    out.clear();
    return ERROR_INVALID_PARAMETER;
  }
  out = folder;
  return ERROR_SUCCESS;
}

bool ETWAppProperties::LoadFromRegistry(const std::wstring& appData, Zephrane::CRegKey& configKey) {
  Zephrane::CObfuscatedRegKey config;
  // The handle moves, so configKey no longer owns it and will not close it.
  config.Attach(configKey.Detach());

  Zephrane::CObfuscatedRegKey session;
  Zephrane::CObfuscatedRegKey provider;
  Zephrane::CObfuscatedRegKey controller;
  // All three sub keys must open, and on failure no field has changed yet.
  if (session.Open(config.GetHandle(), L"Session", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
      provider.Open(config.GetHandle(), L"Provider", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
      controller.Open(config.GetHandle(), L"Controller", KEY_QUERY_VALUE) != ERROR_SUCCESS) {
    return false;
  }

  // The key paths are set before the values are read, so they stay set even when a later query
  // fails.
  configKeyPath = ConfigKeyPath(nullptr);
  controllerKeyPath = ConfigKeyPath(L"Controller");
  providerKeyPath = ConfigKeyPath(L"Provider");

  std::wstring folder;
  // Example: when "Log Path" is absent, logPath becomes the application-data folder followed by
  // kDefaultLogFolder. The same folder variable is then overwritten for the ETL query.
  if (config.QueryStringValue(L"Log Path", folder) != ERROR_SUCCESS) folder = kDefaultLogFolder;
  logPath = appData + folder;
  if (config.QueryStringValue(L"ETL Path", folder) != ERROR_SUCCESS) folder = kDefaultEtlFolder;
  etlPath = appData + folder;
  etlFile = etlPath + L"\\" + EtlFileName();

  // The five required values are read in order, and the chain stops at the first one that cannot
  // be read.
  return controller.QueryStringValue(L"Controller Path", controllerPath) == ERROR_SUCCESS &&
         controller.QueryStringValue(L"Owner Mutex Name", ownerMutexName) == ERROR_SUCCESS &&
         session.QueryGUIDValue(L"Session ID Guid", sessionGuid) == ERROR_SUCCESS &&
         session.QueryStringValue(L"Session Name", sessionName) == ERROR_SUCCESS &&
         provider.QueryGUIDValue(L"Provider Guid", providerGuid) == ERROR_SUCCESS;
}

bool ETWAppProperties::LoadDefaults(const std::wstring& appData) {
  // The comparison ignores case, so any spelling of kBuiltInConfigName gets the built-in values.
  if (_wcsicmp(configName.c_str(), kBuiltInConfigName) != 0) return false;
  configKeyPath = L"SOFTWARE\\Kestrane\\Logging";
  controllerKeyPath = L"SOFTWARE\\Kestrane\\Logging\\Controller";
  providerKeyPath = L"SOFTWARE\\Kestrane\\Logging\\Provider";
  logPath = appData + kDefaultLogFolder;
  etlPath = appData + kDefaultEtlFolder;
  etlFile = etlPath + L"\\" + EtlFileName();
  ownerMutexName = L"Global\\Kestrane.{0696D115-BE52-46c3-BFEE-D73A305B6581}";
  sessionGuid = kBuiltInSessionGuid;
  sessionName = L"Kestrane.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";
  providerGuid = kBuiltInProviderGuid;
  // The built-in configuration has no controller path, although a stored one must supply it.
  controllerPath.clear();
  return true;
}

std::wstring ETWAppProperties::EtlFileName() const { return L"kslogs.etl"; }

std::wstring ETWAppProperties::BaseKeyPath() const { return L"SOFTWARE\\Kestrane.logging"; }

// Example: with configName "A" and subKey "Provider" the result is BaseKeyPath() + "\A\Provider";
// a null subKey stops at "\A".
std::wstring ETWAppProperties::ConfigKeyPath(const wchar_t* subKey) const {
  std::wstring path = BaseKeyPath() + L"\\" + configName;
  if (subKey != nullptr) path += std::wstring(L"\\") + subKey;
  return path;
}

}  // namespace internal
}  // namespace ETWLogging
