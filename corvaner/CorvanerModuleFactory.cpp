/*
 * Gives the module host its object: a new CorvanerImpl, or null when the allocation fails.
 */
#include "corvaner/CorvanerImpl.h"
#include "modulebase/ModuleObjectFactory.h"

#include <new>

namespace Vorlund {

Module* createModuleObject() { return new (std::nothrow) Corvane::CorvanerImpl(); }

}  // namespace Vorlund
