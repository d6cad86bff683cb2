#pragma once

#include "framework/SubscriptionConfig.h"

#include <string>
#include <vector>

namespace Vorlund {

// One module library of the application configuration.
struct ModuleConfig {
  std::wstring name;
  std::wstring config_file;
  std::wstring config_path;
  std::wstring binary_file;
  std::wstring binary_path;
  std::vector<SubscriptionConfig> subscriptions;  // in document order
};

}  // namespace Vorlund
