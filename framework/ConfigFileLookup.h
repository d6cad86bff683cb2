#pragma once

#include "common/ModuleStatus.h"
#include "framework/PathSearch.h"

#include <memory>
#include <string>

namespace Vorlund {

// The full path of a library's configuration file. With a configPath the file must be there; without one the first
// search folder that holds it is taken. MODULE_STATUS_NOT_FOUND when it is not there,
// MODULE_STATUS_INVALID_PARAMETER without a path search; out is untouched on failure. Writes no record.
ModuleStatus findConfigFile(const std::shared_ptr<PathSearch>& paths, const std::wstring& configPath,
                            const std::wstring& configFile, std::wstring& out);

}  // namespace Vorlund
