#pragma once

#include "corvane/ModuleRunClock.h"

#include <chrono>

namespace Corvane {

// How long a data command's module run may last. At the run limit the module manager is stopped; when the run has
// still not ended a grace after that, the process is ended. Both are counted on the clock, which must outlive the
// run.
struct ModuleRunLimits {
  static constexpr std::chrono::minutes kRunLimit{10};
  static constexpr std::chrono::seconds kStopGrace{30};

  std::chrono::milliseconds run = kRunLimit;
  std::chrono::milliseconds grace = kStopGrace;
  ModuleRunClock* clock = &ModuleRunClock::system();
};

}  // namespace Corvane
