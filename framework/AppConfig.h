#pragma once

#include "common/ModuleStatus.h"
#include "framework/ModuleConfig.h"
#include "framework/QuorlinkConfig.h"

#include <string>
#include <vector>

namespace Vorlund {

// The application configuration as the module manager sees it: loaded once, then only read. The getters return
// copies of what the last load stored.
class AppConfig {
 public:
  virtual ModuleStatus load() = 0;
  virtual std::wstring getAppCode() = 0;
  virtual std::vector<std::wstring> getSearchPaths() = 0;
  virtual QuorlinkConfig getQuorlinkConfig() = 0;
  virtual std::vector<ModuleConfig> getModuleConfigs() = 0;
  virtual ~AppConfig() = default;
};

}  // namespace Vorlund
