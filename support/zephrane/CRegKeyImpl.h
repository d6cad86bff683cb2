#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace Zephrane {
namespace internal {

// One open key of the registry, used through the wide-character registry API. Results are Win32 codes (0 success);
// nothing throws. Every typed read and write goes through the virtual QueryValue and SetValue (and the buffer form
// of QueryStringValue), so a derived implementation that replaces those two changes how every typed value is
// stored. Used by one thread at a time.
//
// Codes of its own: 87 no key held or a null name or argument where one is needed, 13 a value of the wrong type
// or string data without its terminating NULs, 122 a multi-string buffer below 2 characters, 14 and 8 out of
// memory, 2 the security functions could not be loaded, 24 a key descriptor reported as empty. All other codes are
// those of the registry API, passed on.
class CRegKeyImpl {
 public:
  CRegKeyImpl() = default;
  // Closes the key (delete-on-close applies).
  virtual ~CRegKeyImpl();

  CRegKeyImpl(const CRegKeyImpl&) = delete;
  CRegKeyImpl& operator=(const CRegKeyImpl&) = delete;

  // RegQueryValueExW on the held key (the null handle when none is held: 6). type, data and size as there.
  virtual std::uint32_t QueryValue(const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size);
  // RegSetValueExW; null data or size 0: 87.
  virtual std::uint32_t SetValue(const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size);

  // Braced text form, as REG_SZ.
  virtual std::uint32_t SetGUIDValue(const wchar_t* valueName, const GUID& value);
  virtual std::uint32_t SetBinaryValue(const wchar_t* valueName, const void* data, DWORD size);
  virtual std::uint32_t SetDWORDValue(const wchar_t* valueName, std::uint32_t value);
  virtual std::uint32_t SetQWORDValue(const wchar_t* valueName, std::uint64_t value);
  // The text with its NUL; null text: 13.
  virtual std::uint32_t SetStringValue(const wchar_t* valueName, const wchar_t* text, DWORD type = REG_SZ);
  // A list of NUL-terminated strings ended by an empty one, written up to and including that one; null list: 13.
  virtual std::uint32_t SetMultiStringValue(const wchar_t* valueName, const wchar_t* list);

  // out is the null GUID on every failure; text that is not a braced GUID: 13.
  virtual std::uint32_t QueryGUIDValue(const wchar_t* valueName, GUID& out);
  // size: in the buffer's capacity, out the bytes read (or needed, with 234).
  virtual std::uint32_t QueryBinaryValue(const wchar_t* valueName, void* data, DWORD* size);
  // out is untouched on failure. A value longer than the type gives the registry's 234.
  virtual std::uint32_t QueryDWORDValue(const wchar_t* valueName, std::uint32_t& out);
  virtual std::uint32_t QueryQWORDValue(const wchar_t* valueName, std::uint64_t& out);
  // REG_SZ or REG_EXPAND_SZ text up to its first NUL; out is untouched on failure.
  virtual std::uint32_t QueryStringValue(const wchar_t* valueName, std::wstring& out);
  // chars: in the buffer's capacity in characters, out the characters read with the NUL (0 on failure). Without a
  // buffer it reports the length that a buffer needs. An empty value of 0 bytes reads as the empty string.
  virtual std::uint32_t QueryStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars);
  // chars as above; the data must end in two NULs (one for an empty list). A buffer below 2 characters: 122.
  virtual std::uint32_t QueryMultiStringValue(const wchar_t* valueName, wchar_t* buffer, DWORD* chars);

  virtual std::uint32_t GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                       DWORD* size);
  virtual std::uint32_t SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);

  // On success the new key replaces the held one, which is closed first (delete-on-close applies to it), and the
  // result of that close is returned; on failure the held key stays. disposition gets 0 when the call failed.
  virtual std::uint32_t Create(HKEY parent, const wchar_t* subKey, wchar_t* keyClass = nullptr,
                               DWORD options = REG_OPTION_NON_VOLATILE, REGSAM sam = KEY_READ | KEY_WRITE,
                               SECURITY_ATTRIBUTES* attributes = nullptr, DWORD* disposition = nullptr);
  virtual std::uint32_t Open(HKEY parent, const wchar_t* subKey, REGSAM sam = KEY_READ | KEY_WRITE);
  // With delete-on-close set, the key and everything beneath it are deleted first. 0 when no key is held.
  virtual std::uint32_t Close();
  virtual std::uint32_t Flush();
  // Hands the key over without closing or deleting it.
  virtual HKEY Detach();
  // Takes over a key; the object must hold none.
  virtual void Attach(HKEY key);

  // chars: in the name buffer's capacity, out the name's length without its NUL.
  virtual std::uint32_t EnumKey(std::uint32_t index, wchar_t* name, DWORD* chars, FILETIME* lastWriteTime = nullptr);
  virtual std::uint32_t NotifyChangeKeyValue(BOOL watchSubtree, std::uint32_t filter, HANDLE event,
                                             BOOL asynchronous = TRUE);
  // Deletes an empty sub key in the view the held key was opened in.
  virtual std::uint32_t DeleteSubKey(const wchar_t* subKey);
  // Deletes a sub key with everything beneath it, deepest first. When a key deep in the tree cannot be opened its
  // error is returned and what was deleted before stays deleted.
  virtual std::uint32_t RecurseDeleteKey(const wchar_t* subKey);
  virtual std::uint32_t DeleteValue(const wchar_t* valueName);
  // Adds an inheritable full-access entry for Everyone to the key's DACL; with recursive, every sub key that can
  // be opened gets that same DACL (not merged with its own), the others are skipped.
  virtual std::uint32_t GrantEveryoneFullAccess(bool recursive);
  virtual void SetDeleteOnClose(bool deleteOnClose);
  virtual bool GetDeleteOnClose();

  HKEY GetHandle() const { return key_; }

 private:
  std::uint32_t Adopt(HKEY key, REGSAM sam);
  // A value of exactly the size of Value and of the given type, read through QueryValue; out untouched on failure.
  template <typename Value>
  std::uint32_t QueryFixedSizeValue(const wchar_t* valueName, DWORD expectedType, Value& out);

  HKEY key_ = nullptr;
  std::uint32_t viewBits_ = 0;
  bool deleteOnClose_ = false;
};

}  // namespace internal
}  // namespace Zephrane
