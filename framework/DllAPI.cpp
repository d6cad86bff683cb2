#include "framework/DllAPI.h"

namespace Vorlund {

bool DllAPI::loadLibrary(const wchar_t* path, HMODULE* out) {
  *out = ::LoadLibraryW(path);
  return *out != nullptr;
}

void* DllAPI::getProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

bool DllAPI::checkTrust(const wchar_t*) { return true; }

bool DllAPI::freeLibrary(HMODULE module) {
  // The loaders report a failed release, which the owners of UniqueHandles.h cannot pass on.
  return ::FreeLibrary(module) != FALSE;
}

}  // namespace Vorlund
