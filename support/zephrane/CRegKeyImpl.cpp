/*
 * Wraps one registry key handle for the wide-character API and keeps three pieces of state: the
 * handle, the view bits taken from the access mask it was opened with, and a delete-on-close flag.
 * Open and Create hand their new key to Adopt, which closes the old key first. Typed setters
 * compute byte sizes and typed getters check the returned type, and both go through the virtual
 * SetValue and QueryValue. Sub key deletion passes the stored view bits to RegDeleteKeyExW when
 * the system provides it.
 */
#include "support/zephrane/CRegKeyImpl.h"

#include "support/zephrane/RegKeySecurity.h"
#include "support/zephrane/UniqueHandles.h"

#include <objbase.h>
#include <shlwapi.h>

#include <cwchar>
#include <memory>
#include <new>
#include <utility>

namespace Zephrane {
namespace internal {

namespace {

// Only these two access bits select a registry view; Adopt keeps them so that sub key deletions
// work in the same view the key was opened in.
constexpr std::uint32_t kViewMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

using RegDeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// RegDeleteKeyExW is missing on older systems, so it is looked up once per process, in the already loaded
// advapi32 (it is not loaded for this). The static's initialisation is thread-safe: concurrent first callers wait
// for one lookup and all see its result.
RegDeleteKeyExFunction RegDeleteKeyExPointer() {
  static const RegDeleteKeyExFunction pointer = []() -> RegDeleteKeyExFunction {
    HMODULE advapi32 = ::GetModuleHandleW(L"Advapi32.dll");
    if (advapi32 == nullptr) return nullptr;
    return reinterpret_cast<RegDeleteKeyExFunction>(
        reinterpret_cast<void*>(::GetProcAddress(advapi32, "RegDeleteKeyExW")));
  }();
  return pointer;
}

// The byte size of a list of strings ended by an empty one, that one included.
DWORD MultiStringBytes(const wchar_t* list) {
  DWORD bytes = 0;
  for (const wchar_t* item = list;; ) {
    const std::size_t length = std::wcslen(item);
    bytes += static_cast<DWORD>((length + 1) * sizeof(wchar_t));
    // The empty item's NUL is added before this test, so the terminator is counted. Example: for
    // ab, c and the ending empty string, the items add 6, 4 and 2 bytes, 12 in all.
    if (length == 0) break;
    item += length + 1;
  }
  return bytes;
}

}  // namespace

CRegKeyImpl::~CRegKeyImpl() { CRegKeyImpl::Close(); }

std::uint32_t CRegKeyImpl::QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size) {
  return static_cast<std::uint32_t>(::RegQueryValueExW(key_, valueName, nullptr, type, data, size));
}

std::uint32_t CRegKeyImpl::SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegSetValueExW(key_, valueName, 0, type, data, size));
}

std::uint32_t CRegKeyImpl::SetGUIDValue(const wchar_t* valueName, const GUID& value) {
  // The braced form takes 38 characters plus its NUL, well within 64; the text is stored through
  // SetStringValue and so through the virtual SetValue.
  wchar_t text[64] = {};
  ::StringFromGUID2(value, text, 64);
  return SetStringValue(valueName, text, REG_SZ);
}

std::uint32_t CRegKeyImpl::SetBinaryValue(const wchar_t* valueName, const void* data, DWORD size) {
  return SetValue(valueName, REG_BINARY, static_cast<const BYTE*>(data), size);
}

std::uint32_t CRegKeyImpl::SetDWORDValue(const wchar_t* valueName, std::uint32_t value) {
  return SetValue(valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::uint32_t CRegKeyImpl::SetQWORDValue(const wchar_t* valueName, std::uint64_t value) {
  return SetValue(valueName, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::uint32_t CRegKeyImpl::SetStringValue(const wchar_t* valueName, const wchar_t* text, DWORD type) {
  if (text == nullptr) return ERROR_INVALID_DATA;
  // Example: abc gives (3 + 1) * 2 = 8 bytes, its NUL included.
  const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
  return SetValue(valueName, type, reinterpret_cast<const BYTE*>(text), bytes);
}

std::uint32_t CRegKeyImpl::SetMultiStringValue(const wchar_t* valueName, const wchar_t* list) {
  if (list == nullptr) return ERROR_INVALID_DATA;
  return SetValue(valueName, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), MultiStringBytes(list));
}

std::uint32_t CRegKeyImpl::QueryGUIDValue(const wchar_t* valueName, GUID& out) {
  out = GUID_NULL;
  wchar_t text[64] = {};
  // 64 characters leave room for the 39 that a braced GUID needs with its NUL; a longer stored
  // string fails in the registry call with 234.
  DWORD chars = 64;
  const std::uint32_t result = QueryStringValue(valueName, text, &chars);
  if (result != ERROR_SUCCESS) return result;
  // Only the braced form: CLSIDFromString would otherwise look the text up as a ProgID.
  if (text[0] != L'{') return ERROR_INVALID_DATA;
  GUID value = GUID_NULL;
  if (FAILED(::CLSIDFromString(text, &value))) return ERROR_INVALID_DATA;
  out = value;
  return ERROR_SUCCESS;
}

std::uint32_t CRegKeyImpl::QueryBinaryValue(const wchar_t* valueName, void* data, DWORD* size) {
  if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  // The type is checked only after the read, so when 13 is returned the bytes of a value of
  // another type have already been copied into data.
  const std::uint32_t result = QueryValue(valueName, &type, static_cast<BYTE*>(data), size);
  if (result != ERROR_SUCCESS) return result;
  return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

template <typename Value>
std::uint32_t CRegKeyImpl::QueryFixedSizeValue(const wchar_t* valueName, DWORD expectedType, Value& out) {
  if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  // value starts at 0 and size at the type's width, so a stored value longer than that fails in
  // QueryValue with 234 and out is left untouched.
  Value value = 0;
  DWORD size = sizeof(value);
  const std::uint32_t result = QueryValue(valueName, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (result != ERROR_SUCCESS) return result;
  if (type != expectedType) return ERROR_INVALID_DATA;
  out = value;
  return ERROR_SUCCESS;
}

std::uint32_t CRegKeyImpl::QueryDWORDValue(const wchar_t* valueName, std::uint32_t& out) {
  return QueryFixedSizeValue(valueName, REG_DWORD, out);
}

std::uint32_t CRegKeyImpl::QueryQWORDValue(const wchar_t* valueName, std::uint64_t& out) {
  return QueryFixedSizeValue(valueName, REG_QWORD, out);
}

std::uint32_t CRegKeyImpl::QueryStringValue(const wchar_t* valueName, std::wstring& out) {
  DWORD chars = 0;
  // The first pass, without a buffer, only measures: chars comes back as the stored length in
  // characters, NUL included.
  std::uint32_t result = QueryStringValue(valueName, nullptr, &chars);
  if (result != ERROR_SUCCESS) return result;
  // The extra zeroed character beyond the measured capacity keeps a NUL for assign; if the value
  // grew between the two calls, the second read fails with 234.
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[chars + 1]());
  if (!buffer) return ERROR_OUTOFMEMORY;
  result = QueryStringValue(valueName, buffer.get(), &chars);
  if (result != ERROR_SUCCESS) return result;
  out.assign(buffer.get());
  return ERROR_SUCCESS;
}

std::uint32_t CRegKeyImpl::QueryStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars) {
  if (key_ == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *chars;
  // Example: a capacity of 10 offers 20 bytes; abc with its NUL comes back as 8 bytes, and *chars
  // becomes 4. *chars is cleared before the query so every failure reports 0.
  DWORD bytes = capacity * sizeof(wchar_t);
  *chars = 0;
  DWORD type = 0;
  const std::uint32_t result = QueryValue(valueName, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (bytes == 0) {
    // An empty value still reads as a string: it needs room for its NUL.
    if (buffer != nullptr) {
      if (capacity < 1) return ERROR_MORE_DATA;
      buffer[0] = L'\0';
    }
    *chars = 1;
    return ERROR_SUCCESS;
  }
  if (buffer != nullptr) {
    // Checked only when data was copied: the bytes must be whole characters ending in NUL. A size
    // query has read nothing to check.
    if (bytes % sizeof(wchar_t) != 0 || buffer[bytes / sizeof(wchar_t) - 1] != L'\0') return ERROR_INVALID_DATA;
  }
  *chars = bytes / sizeof(wchar_t);
  return ERROR_SUCCESS;
}

std::uint32_t CRegKeyImpl::QueryMultiStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars) {
  if (chars == nullptr) return ERROR_INVALID_PARAMETER;
  // Checked before the registry call, so a 1-character buffer gets 122 even for an empty list.
  if (buffer != nullptr && *chars < 2) return ERROR_INSUFFICIENT_BUFFER;
  DWORD bytes = *chars * sizeof(wchar_t);
  *chars = 0;
  DWORD type = 0;
  const std::uint32_t result = QueryValue(valueName, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  if (buffer != nullptr) {
    const DWORD count = bytes / sizeof(wchar_t);
    // Example: a and b stored as a, NUL, b, NUL, NUL make 5 characters whose last two are NUL, so
    // the list passes; the empty list, a single NUL, passes on the last-character test alone.
    if (bytes % sizeof(wchar_t) != 0 || count == 0 || buffer[count - 1] != L'\0' ||
        (count >= 2 && buffer[count - 2] != L'\0')) {
      return ERROR_INVALID_DATA;
    }
  }
  *chars = bytes / sizeof(wchar_t);
  return ERROR_SUCCESS;
}

std::uint32_t CRegKeyImpl::GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                          DWORD* size) {
  if (key_ == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegGetKeySecurity(key_, information, descriptor, size));
}

std::uint32_t CRegKeyImpl::SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (key_ == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegSetKeySecurity(key_, information, descriptor));
}

std::uint32_t CRegKeyImpl::Create(HKEY parent, const wchar_t* subKey, wchar_t* keyClass, DWORD options, REGSAM sam,
                                  SECURITY_ATTRIBUTES* attributes, DWORD* disposition) {
  DWORD createdOrOpened = 0;
  UniqueHkey key;
  const LONG result =
      ::RegCreateKeyExW(parent, subKey, 0, keyClass, options, sam, attributes, key.put(), &createdOrOpened);
  // disposition is 0 on failure so callers never see a stale created-or-opened value; the held key
  // stays as it was.
  if (disposition != nullptr) *disposition = result == ERROR_SUCCESS ? createdOrOpened : 0;
  if (result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  // Adopt closes the previous key, and that close's result becomes Create's result; the new key is
  // held even when that close failed.
  return Adopt(key.release(), sam);
}

std::uint32_t CRegKeyImpl::Open(HKEY parent, const wchar_t* subKey, REGSAM sam) {
  UniqueHkey key;
  const LONG result = ::RegOpenKeyExW(parent, subKey, 0, sam, key.put());
  if (result != ERROR_SUCCESS) return static_cast<std::uint32_t>(result);
  return Adopt(key.release(), sam);
}

std::uint32_t CRegKeyImpl::Adopt(HKEY key, REGSAM sam) {
  // Close runs before key_ changes, so a delete-on-close set on the old key deletes that key and
  // never the new one; the flag is then cleared for the new key.
  const std::uint32_t closed = Close();
  key_ = key;
  // Example: KEY_READ | KEY_WOW64_32KEY keeps only KEY_WOW64_32KEY, which DeleteSubKey and
  // RecurseDeleteKey then pass on.
  viewBits_ = static_cast<std::uint32_t>(sam) & kViewMask;
  deleteOnClose_ = false;
  return closed;
}

std::uint32_t CRegKeyImpl::Close() {
  // With no key held, the view bits are still cleared and the call succeeds, so repeated Close
  // calls do nothing further.
  if (key_ == nullptr) {
    viewBits_ = 0;
    return ERROR_SUCCESS;
  }
  if (deleteOnClose_) {
    deleteOnClose_ = false;
    ::SHDeleteKeyW(key_, L"");
    // Some systems' SHDeleteKeyW only empties the key when given no sub key name; the emptied key itself goes here
    // (where it is already gone this fails harmlessly).
    ::RegDeleteKeyW(key_, L"");
  }
  const LONG result = ::RegCloseKey(key_);
  key_ = nullptr;
  viewBits_ = 0;
  return static_cast<std::uint32_t>(result);
}

std::uint32_t CRegKeyImpl::Flush() {
  if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegFlushKey(key_));
}

HKEY CRegKeyImpl::Detach() {
  HKEY key = key_;
  key_ = nullptr;
  viewBits_ = 0;
  deleteOnClose_ = false;
  return key;
}

void CRegKeyImpl::Attach(HKEY key) {
  // The view of a foreign handle is unknown, so the bits are set to 0 and sub key deletions pass
  // no view bits.
  key_ = key;
  viewBits_ = 0;
  deleteOnClose_ = false;
}

std::uint32_t CRegKeyImpl::EnumKey(std::uint32_t index, wchar_t* name, DWORD* chars, FILETIME* lastWriteTime) {
  if (key_ == nullptr || name == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
  FILETIME localTime = {};
  return static_cast<std::uint32_t>(::RegEnumKeyExW(key_, index, name, chars, nullptr, nullptr, nullptr,
                                                    lastWriteTime != nullptr ? lastWriteTime : &localTime));
}

std::uint32_t CRegKeyImpl::NotifyChangeKeyValue(BOOL watchSubtree, std::uint32_t filter, HANDLE event,
                                                BOOL asynchronous) {
  if (key_ == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegNotifyChangeKeyValue(key_, watchSubtree, filter, event, asynchronous));
}

std::uint32_t CRegKeyImpl::DeleteSubKey(const wchar_t* subKey) {
  if (key_ == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  // RegDeleteKeyExW is preferred because it takes the view bits; where it is absent, RegDeleteKeyW
  // is used without them.
  const RegDeleteKeyExFunction regDeleteKeyEx = RegDeleteKeyExPointer();
  if (regDeleteKeyEx != nullptr) {
    return static_cast<std::uint32_t>(regDeleteKeyEx(key_, subKey, static_cast<REGSAM>(viewBits_), 0));
  }
  return static_cast<std::uint32_t>(::RegDeleteKeyW(key_, subKey));
}

std::uint32_t CRegKeyImpl::RecurseDeleteKey(const wchar_t* subKey) {
  if (key_ == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  // tree is a plain CRegKeyImpl opened in the same view; its destructor closes the handle on every
  // early return, and recursion on it uses the plain registry calls rather than a derived
  // override.
  CRegKeyImpl tree;
  const std::uint32_t opened = tree.Open(key_, subKey, KEY_READ | KEY_WRITE | static_cast<REGSAM>(viewBits_));
  if (opened != ERROR_SUCCESS) return opened;
  // Index 0 every time: each deletion removes the entry that stood there.
  for (;;) {
    wchar_t name[256] = {};
    DWORD chars = 256;
    if (::RegEnumKeyExW(tree.key_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Each level deletes relative to its own open handle, so the deepest keys go first.
    const std::uint32_t result = tree.RecurseDeleteKey(name);
    if (result != ERROR_SUCCESS) return result;
  }
  tree.Close();
  return DeleteSubKey(subKey);
}

std::uint32_t CRegKeyImpl::DeleteValue(const wchar_t* valueName) {
  if (key_ == nullptr || valueName == nullptr) return ERROR_INVALID_PARAMETER;
  return static_cast<std::uint32_t>(::RegDeleteValueW(key_, valueName));
}

std::uint32_t CRegKeyImpl::GrantEveryoneFullAccess(bool recursive) {
  return Zephrane::GrantEveryoneFullAccess(key_, recursive);
}

// Only sets the flag; deletion happens in Close, which Adopt and the destructor also run.
void CRegKeyImpl::SetDeleteOnClose(bool deleteOnClose) { deleteOnClose_ = deleteOnClose; }

bool CRegKeyImpl::GetDeleteOnClose() { return deleteOnClose_; }

}  // namespace internal
}  // namespace Zephrane
