#pragma once

#include "support/etwlogging/ETWAppProperties.h"
#include "support/etwlogging/LoggingConfigListenerIf.h"

namespace ETWLogging {

class CETWLogging;

// Sets the ETW logger's switch and threshold from a session's enable notification, then lets the plain registry
// values "Enable" and "Severity" override them at the provider key, its group sub key and its component sub key,
// the most specific last. Runs on the system's notification thread.
class CETWConfigurationListener final : public LoggingConfigListenerIf {
 public:
  // Keeps a copy of the properties; the logger is not owned and must outlive the listener's use.
  CETWConfigurationListener(const internal::ETWAppProperties& properties, CETWLogging* logger);

  void OnEnable(bool enable, std::uint32_t level, std::uint32_t flags) override;
  bool SetLogger(CETWLogging* logger) override;
  void GetProviderKey(HKEY& root, std::wstring& path) override;
  void ReadOverrides(HKEY root, const std::wstring& path) override;

 private:
  internal::ETWAppProperties properties_;
  CETWLogging* logger_;
};

}  // namespace ETWLogging
