/*
 * Reads one string value from a key under HKEY_LOCAL_MACHINE through Zephrane::CRegKey into a
 * fixed 260-character buffer.
 */
#include "framework/RegistryAPI.h"

#include "support/zephrane/CRegKey.h"

#include <cwchar>

namespace Vorlund {

ModuleStatus RegistryAPI::getStringValue(const std::wstring& subKey, const std::wstring& valueName,
                                         std::wstring& out) {
  Zephrane::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, subKey.c_str(), KEY_READ) != ERROR_SUCCESS) return MODULE_STATUS_UNSUCCESSFUL;

  constexpr DWORD kCapacity = 260;
  wchar_t buffer[kCapacity] = {};
  // On entry this holds the buffer's capacity in characters; the query replaces it with the count
  // it wrote.
  DWORD characters = kCapacity;
  if (key.QueryStringValue(valueName.c_str(), buffer, &characters) != ERROR_SUCCESS) {
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // Bounding the NUL search by that count stops at the first NUL without reading past what the
  // query wrote.
  out.assign(buffer, ::wcsnlen(buffer, characters));
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Vorlund
