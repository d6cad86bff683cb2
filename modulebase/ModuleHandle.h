#pragma once

#include "common/ModuleContract.h"
#include "modulebase/Module.h"

#include <functional>

// What the host's module handle points at inside a module library: the holder of the module object. The host only
// keeps the pointer and passes it back; DestroyModule frees the object through the deleter, then the holder.
struct ModuleHandle {
  std::function<void(Vorlund::Module*)> deleter;
  Vorlund::Module* module;
};
