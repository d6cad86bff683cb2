#pragma once

#include "common/ModuleStatus.h"

#include <string>

namespace Vorlund {

// The registry as the path macros read it.
class RegistryAPI {
 public:
  virtual ~RegistryAPI() = default;

  // Reads a string value (REG_SZ or REG_EXPAND_SZ, unexpanded) of a key under HKEY_LOCAL_MACHINE; out receives the
  // text up to its first NUL. MODULE_STATUS_UNSUCCESSFUL when the key cannot be opened for reading, the value is
  // missing, is not a string or does not fit 260 characters; out is then unchanged.
  virtual ModuleStatus getStringValue(const std::wstring& subKey, const std::wstring& valueName, std::wstring& out);
};

}  // namespace Vorlund
