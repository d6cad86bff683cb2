#pragma once

#include <cstdint>

namespace Vorlund {

// Life-cycle state of a module library. "Loaded" means neither NONE nor UNINITIALIZED.
enum ModuleState : std::uint32_t {
  MODULE_STATE_NONE = 0,  // nothing imported, or destroyed
  MODULE_STATE_IMPORTED = 1,
  MODULE_STATE_INITIALIZED = 2,
  MODULE_STATE_STARTED = 3,
  MODULE_STATE_STOPPED = 4,
  MODULE_STATE_UNINITIALIZED = 5,
  MODULE_STATE_INVALID = 0xFFFFFFFF,  // the answer to a caller without the lock token
};

}  // namespace Vorlund
