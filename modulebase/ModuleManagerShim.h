#pragma once

#include "common/ModuleContract.h"

namespace Vorlund {

// A module's way to the host's unload function, as the host handed it over in InitializeModule.
class ModuleManagerShim {
 public:
  ModuleManagerShim(void* context, UnloadFunction function);
  virtual ~ModuleManagerShim() = default;
  ModuleManagerShim(const ModuleManagerShim&) = delete;
  ModuleManagerShim& operator=(const ModuleManagerShim&) = delete;

  // Asks the host to unload the module of that name; the host only queues the request. Returns the host's status
  // unchanged, MODULE_STATUS_INVALID_STATE when the host handed over no function. Any thread.
  virtual ModuleStatus unloadModule(const wchar_t* moduleName);

 private:
  void* const context;
  const UnloadFunction function;
};

}  // namespace Vorlund
