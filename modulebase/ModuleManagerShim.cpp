/*
 * Forwards a module's unload request to the host's function, passing the host's own context
 * pointer and the module name unchanged.
 */
#include "modulebase/ModuleManagerShim.h"

namespace Vorlund {

ModuleManagerShim::ModuleManagerShim(void* unloadContext, UnloadFunction unloadFunction)
    : context(unloadContext), function(unloadFunction) {}

ModuleStatus ModuleManagerShim::unloadModule(const wchar_t* moduleName) {
  if (function == nullptr) return MODULE_STATUS_INVALID_STATE;
  return function(context, moduleName);
}

}  // namespace Vorlund
