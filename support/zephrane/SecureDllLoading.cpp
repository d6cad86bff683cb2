/*
 * Limits the process's default DLL search to the system folder through SetDefaultDllDirectories,
 * which it finds in the already-loaded kernel32; false when either is missing or the call fails.
 */
#include "support/zephrane/ProcessHelpers.h"

namespace Zephrane {

bool InitSecureDllLoading() {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return false;
  // Looked up at run time: older systems lack it.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories == nullptr) return false;
  // Only an answer of exactly 1 counts as success.
  return setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) == 1;
}

}  // namespace Zephrane
