#pragma once

#include "common/ModuleStatus.h"

namespace Vorlund {

// A module object, driven by the host through its library's exports: initialize, start, then stop (only after a
// successful start) and uninitialize, each on one thread at a time.
class Module {
 public:
  virtual ~Module() = default;
  virtual ModuleStatus initialize() = 0;
  virtual ModuleStatus start() = 0;
  virtual ModuleStatus stop() = 0;
  virtual ModuleStatus uninitialize() = 0;
};

}  // namespace Vorlund
