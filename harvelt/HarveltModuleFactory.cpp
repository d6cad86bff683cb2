/*
 * Creates the module object for the host; nothrow new yields null instead of throwing when
 * allocation fails.
 */
#include "harvelt/HarveltImpl.h"
#include "modulebase/ModuleObjectFactory.h"

#include <new>

namespace Vorlund {

Module* createModuleObject() { return new (std::nothrow) Corvane::HarveltImpl(); }

}  // namespace Vorlund
