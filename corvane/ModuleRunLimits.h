#pragma once

#include <chrono>

namespace Corvane {

// How long a data command's module run may last. At the run limit the module manager is stopped; when the run has
// still not ended a grace after that, the process is ended.
struct ModuleRunLimits {
  static constexpr std::chrono::minutes kRunLimit{10};
  static constexpr std::chrono::seconds kStopGrace{30};

  std::chrono::milliseconds run = kRunLimit;
  std::chrono::milliseconds grace = kStopGrace;
};

}  // namespace Corvane
