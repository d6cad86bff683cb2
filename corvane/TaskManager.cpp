#include "corvane/TaskManager.h"

#include "support/zephrane/WindowsHeaders.h"

namespace Corvane {

// Scheduling through the utility library is not available in this build.
std::int32_t TaskManager::Create() { return E_NOTIMPL; }

std::int32_t TaskManager::Remove() { return E_NOTIMPL; }

}  // namespace Corvane
