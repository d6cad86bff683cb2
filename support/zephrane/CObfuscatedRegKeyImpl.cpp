/*
 * Narrows the wide value name into local scratch storage, then passes the held handle to the
 * helper that reads or writes the protected blob, with UTF-8 as the payload code page; the base's
 * typed methods reach these two hooks.
 */
#include "support/zephrane/CObfuscatedRegKeyImpl.h"

#include "support/zephrane/RegValueHelpers.h"

namespace Zephrane {

namespace {

// Text inside the blobs of this key is UTF-8.
constexpr std::uint32_t kPayloadCodePage = CP_UTF8;

}  // namespace

std::uint32_t CObfuscatedRegKeyImpl::QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) {
  if (type == nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  RegValueHelpers::ScratchBytes storage;
  const char* name = nullptr;
  const std::uint32_t result = RegValueHelpers::narrowRegistryName(valueName, storage, &name);
  // A name that cannot be narrowed stops here with the helper's code, before the registry is
  // touched.
  if (result != ERROR_SUCCESS) return result;
  return RegValueHelpers::readProtectedValue(GetHandle(), name, kPayloadCodePage, type, data, size);
}

std::uint32_t CObfuscatedRegKeyImpl::SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  RegValueHelpers::ScratchBytes storage;
  const char* name = nullptr;
  const std::uint32_t result = RegValueHelpers::narrowRegistryName(valueName, storage, &name);
  if (result != ERROR_SUCCESS) return result;
  return RegValueHelpers::writeProtectedValue(GetHandle(), name, kPayloadCodePage, type, data, size);
}

}  // namespace Zephrane
