#pragma once

#include <string>

namespace Vorlund {

// One topic a module subscribes to.
struct SubscriptionConfig {
  std::wstring name;
  // A message on this topic may load the module on demand.
  bool trigger_load = true;
};

}  // namespace Vorlund
