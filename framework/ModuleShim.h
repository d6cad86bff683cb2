#pragma once

#include "common/ModuleContract.h"
#include "common/QuorlinkApi.h"

#include <string>

namespace Vorlund {

// One module object and its library's export entry points, as resolved by ModuleLib.
struct ModuleShim {
  ModuleHandle* handle = nullptr;
  NewModuleFunction NewModule = nullptr;
  DestroyModuleFunction DestroyModule = nullptr;
  InitializeModuleFunction InitializeModule = nullptr;
  StartModuleFunction StartModule = nullptr;
  StopModuleFunction StopModule = nullptr;
  UninitializeModuleFunction UninitializeModule = nullptr;
  DirectMessageFunction DirectMessage = nullptr;

  // InitializeModule with the parameters flattened into parallel name and value arrays (valid for the call only)
  // and the bus table and unload callback spread over its last nine arguments. The export's status unchanged;
  // MODULE_STATUS_INVALID_PARAMETER without calling it when table or unload is null.
  ModuleStatus initialize(const std::wstring& moduleName, const std::wstring& configFilePath,
                          const ModuleParameters& parameters, const QuorlinkApiTable* table,
                          const UnloadCallback* unload) const;
};

}  // namespace Vorlund
