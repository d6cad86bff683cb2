#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <optional>
#include <string>
#include <vector>

namespace test {

// One value at a fixed place that the code under test reads, such as a value of the suite's HKLM keys: removed when
// the object is made, put back as it stood when the object goes. The key is created when missing and left in place
// (another test may share its parents). A test program that uses one runs under the resource lock of that value.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, const std::wstring& keyPath, const std::wstring& name);
  ~ScopedRegistryValue();
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

  void SetString(const std::wstring& text) const;
  void Set(DWORD type, const void* data, DWORD size) const;
  void Remove() const;
  // The text of a REG_SZ value; nothing when the value is missing or of another type.
  std::optional<std::wstring> String() const;

 private:
  HKEY root_;
  std::wstring keyPath_;
  std::wstring name_;
  bool existed_ = false;
  DWORD savedType_ = REG_NONE;
  std::vector<BYTE> saved_;
};

}  // namespace test
