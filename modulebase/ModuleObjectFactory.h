#pragma once

#include "modulebase/Module.h"

namespace Vorlund {

// The module object of this module library, defined once by each library. Returns a new object, owned by the
// caller, made with a non-throwing allocation: null when it cannot be allocated. An exception of the object's
// constructor leaves it.
Module* createModuleObject();

}  // namespace Vorlund
