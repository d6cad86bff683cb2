#include "support/zephrane/CObfuscatedRegKeyImpl.h"

#include "support/zephrane/RegValueHelpers.h"

#include <cwchar>
#include <memory>
#include <new>

namespace Zephrane {

namespace {

// Text inside the blobs of this key is UTF-8; names go through the code page the ANSI registry API uses.
constexpr std::uint32_t kPayloadCodePage = CP_UTF8;
constexpr std::uint32_t kNameCodePage = CP_ACP;

// The value name for the ANSI registry API: null for a null or empty name.
std::uint32_t NarrowValueName(const wchar_t* valueName, std::unique_ptr<char[]>& storage, const char** name) {
  *name = nullptr;
  if (valueName == nullptr || *valueName == L'\0') return ERROR_SUCCESS;
  std::int32_t bytes = 0;
  std::uint32_t result = RegValueHelpers::WideToAnsi(kNameCodePage, valueName, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  storage.reset(new (std::nothrow) char[static_cast<std::size_t>(bytes)]());
  if (!storage) return ERROR_OUTOFMEMORY;
  result = RegValueHelpers::WideToAnsi(kNameCodePage, valueName, storage.get(), &bytes);
  if (result != ERROR_SUCCESS) return result;
  *name = storage.get();
  return ERROR_SUCCESS;
}

}  // namespace

std::uint32_t CObfuscatedRegKeyImpl::QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) {
  if (type == nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<char[]> storage;
  const char* name = nullptr;
  const std::uint32_t result = NarrowValueName(valueName, storage, &name);
  if (result != ERROR_SUCCESS) return result;
  return RegValueHelpers::readProtectedValue(GetHandle(), name, kPayloadCodePage, type, data, size);
}

std::uint32_t CObfuscatedRegKeyImpl::SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<char[]> storage;
  const char* name = nullptr;
  const std::uint32_t result = NarrowValueName(valueName, storage, &name);
  if (result != ERROR_SUCCESS) return result;
  return RegValueHelpers::writeProtectedValue(GetHandle(), name, kPayloadCodePage, type, data, size);
}

}  // namespace Zephrane
