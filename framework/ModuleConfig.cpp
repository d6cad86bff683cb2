/*
 * Defines the module list used when no configuration file exists: empty.
 */
#include "framework/ModuleConfig.h"

namespace Vorlund {

const std::vector<ModuleConfig> defaultModuleConfigs;

}  // namespace Vorlund
