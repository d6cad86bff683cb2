#pragma once

#include "support/zephrane/CRegKeyImpl.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Zephrane {

// A registry key: a thin facade over a shared implementation, to which every operation is forwarded unchanged (see
// internal::CRegKeyImpl for the contracts and result codes). A key with another storage of its values is made by
// handing a derived implementation to the constructor. Destroying the facade closes the implementation's key, also
// when other facades share it; the implementation itself goes with the last of them.
//
// When the implementation could not be allocated, every operation fails with 14 (out of memory) and holds no key.
class CRegKey {
 public:
  CRegKey() noexcept;
  // Shares impl; an empty pointer gets a new plain implementation.
  explicit CRegKey(std::shared_ptr<internal::CRegKeyImpl> impl) noexcept;
  virtual ~CRegKey();

  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  virtual std::uint32_t QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size);
  virtual std::uint32_t SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size);
  virtual std::uint32_t SetGUIDValue(const wchar_t* valueName, const GUID& value);
  virtual std::uint32_t SetBinaryValue(const wchar_t* valueName, const void* data, DWORD size);
  virtual std::uint32_t SetDWORDValue(const wchar_t* valueName, std::uint32_t value);
  virtual std::uint32_t SetQWORDValue(const wchar_t* valueName, std::uint64_t value);
  virtual std::uint32_t SetStringValue(const wchar_t* valueName, const wchar_t* text, DWORD type = REG_SZ);
  virtual std::uint32_t SetMultiStringValue(const wchar_t* valueName, const wchar_t* list);
  virtual std::uint32_t QueryGUIDValue(const wchar_t* valueName, GUID& out);
  virtual std::uint32_t QueryBinaryValue(const wchar_t* valueName, void* data, DWORD* size);
  virtual std::uint32_t QueryDWORDValue(const wchar_t* valueName, std::uint32_t& out);
  virtual std::uint32_t QueryQWORDValue(const wchar_t* valueName, std::uint64_t& out);
  virtual std::uint32_t QueryStringValue(const wchar_t* valueName, std::wstring& out);
  virtual std::uint32_t QueryStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars);
  virtual std::uint32_t QueryMultiStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars);
  virtual std::uint32_t GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                       DWORD* size);
  virtual std::uint32_t SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
  virtual std::uint32_t Create(HKEY parent, const wchar_t* subKey, wchar_t* keyClass = nullptr,
                               DWORD options = REG_OPTION_NON_VOLATILE, REGSAM sam = KEY_READ | KEY_WRITE,
                               SECURITY_ATTRIBUTES* attributes = nullptr, DWORD* disposition = nullptr);
  virtual std::uint32_t Open(HKEY parent, const wchar_t* subKey, REGSAM sam = KEY_READ | KEY_WRITE);
  virtual std::uint32_t Flush();
  virtual std::uint32_t EnumKey(std::uint32_t index, wchar_t* name, DWORD* chars, FILETIME* lastWriteTime = nullptr);
  virtual std::uint32_t NotifyChangeKeyValue(BOOL watchSubtree, std::uint32_t filter, HANDLE event,
                                             BOOL asynchronous = TRUE);
  virtual std::uint32_t DeleteSubKey(const wchar_t* subKey);
  virtual std::uint32_t RecurseDeleteKey(const wchar_t* subKey);
  virtual std::uint32_t DeleteValue(const wchar_t* valueName);
  virtual std::uint32_t GrantEveryoneFullAccess(bool recursive);

  std::uint32_t Close();
  HKEY Detach();
  // Takes over a key; the object must hold none. Without an implementation the key is closed at once.
  void Attach(HKEY key);
  HKEY GetHandle() const;

 private:
  std::shared_ptr<internal::CRegKeyImpl> impl_;
};

}  // namespace Zephrane
