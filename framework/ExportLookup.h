#pragma once

#include "framework/DllLoader.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace Vorlund {

// Stores the address of the export name in slot; false, with a level-4 record naming the export (source, function
// and line as given), when the library lacks it. slot is untouched on failure.
template <typename Function>
bool resolveExport(DllLoader& loader, HMODULE module, const char* name, const wchar_t* source,
                   const wchar_t* function, std::uint32_t line, Function& slot) {
  void* address = loader.getProcAddress(module, name);
  if (address == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, source, function, line, L"Failed to load %hs function. Aborting.", name);
    return false;
  }
  slot = reinterpret_cast<Function>(address);
  return true;
}

// Loads path into module unless module already holds a load of it, which is used again: a library imported once
// more keeps a single reference to its file. False when the file does not load; module is then unchanged.
inline bool loadOnce(DllLoader& loader, const std::wstring& path, HMODULE& module) {
  if (module != nullptr) return true;
  HMODULE loaded = nullptr;
  if (!loader.loadDLL(path, &loaded)) return false;
  module = loaded;
  return true;
}

}  // namespace Vorlund
