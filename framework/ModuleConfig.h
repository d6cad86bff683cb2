#pragma once

#include "framework/SubscriptionConfig.h"

#include <string>
#include <vector>

namespace Vorlund {

// One module library of the application configuration. The two paths are macro-expanded; an empty path means the
// file is looked for in the search paths, an empty config_file that the module has no configuration file.
struct ModuleConfig {
  std::wstring name;
  std::wstring config_file;
  std::wstring config_path;
  std::wstring binary_file;
  std::wstring binary_path;
  std::vector<SubscriptionConfig> subscriptions;  // in document order
};

// The module list used when there is no configuration file: empty.
extern const std::vector<ModuleConfig> defaultModuleConfigs;

}  // namespace Vorlund
