#pragma once

#include "common/ModuleStatus.h"
#include "framework/ModuleConfig.h"
#include "framework/QuorlinkConfig.h"

#include <string>
#include <vector>

namespace Vorlund {

// Turns the text of an application configuration into its records. The getters return copies of what the last
// parse stored.
class AppConfigParser {
 public:
  virtual ModuleStatus parse(const std::wstring& text) = 0;
  virtual std::wstring getAppCode() = 0;
  virtual std::vector<std::wstring> getSearchPaths() = 0;
  virtual QuorlinkConfig getQuorlinkConfig() = 0;
  virtual std::vector<ModuleConfig> getModuleConfigs() = 0;
  virtual ~AppConfigParser() = default;
};

}  // namespace Vorlund
