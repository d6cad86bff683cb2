#include "support/etwlogging/CETWConfigurationListener.h"

#include "support/etwlogging/CETWLogging.h"
#include "support/zephrane/CRegKey.h"

namespace ETWLogging {

CETWConfigurationListener::CETWConfigurationListener(const internal::ETWAppProperties& properties,
                                                     CETWLogging* logger)
    : properties_(properties), logger_(logger) {}

void CETWConfigurationListener::OnEnable(bool enable, std::uint32_t level, std::uint32_t) {
  if (logger_ == nullptr) return;
  logger_->SetEnabled(enable);
  logger_->SetSeverity(level);

  HKEY root = nullptr;
  std::wstring providerKeyPath;
  GetProviderKey(root, providerKeyPath);
  ReadOverrides(root, providerKeyPath);

  std::wstring groupName;
  logger_->GetGroupName(groupName);
  ReadOverrides(root, providerKeyPath + L"\\" + groupName);

  std::wstring componentPath;
  logger_->GetComponentPath(componentPath);
  ReadOverrides(root, providerKeyPath + L"\\" + componentPath);
}

bool CETWConfigurationListener::SetLogger(CETWLogging* logger) {
  if (logger_ != nullptr || logger == nullptr) return false;
  logger_ = logger;
  return true;
}

void CETWConfigurationListener::GetProviderKey(HKEY& root, std::wstring& path) {
  root = properties_.rootKey;
  path = properties_.providerKeyPath;
}

void CETWConfigurationListener::ReadOverrides(HKEY root, const std::wstring& path) {
  if (logger_ == nullptr) return;
  Zephrane::CRegKey key;
  if (key.Open(root, path.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return;
  std::uint32_t value = 0;
  if (key.QueryDWORDValue(L"Enable", value) == ERROR_SUCCESS) logger_->SetEnabled(value != 0);
  if (key.QueryDWORDValue(L"Severity", value) == ERROR_SUCCESS) logger_->SetSeverity(value);
}

}  // namespace ETWLogging
