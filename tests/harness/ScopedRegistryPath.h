#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>

namespace test {

// Makes a key path that may partly exist already (for keys the code under test reads at fixed places) and, when
// it goes, deletes exactly the keys it created, with everything written beneath them. Give the path a last
// component of the test's own so that nothing outside it is written.
class ScopedRegistryPath {
 public:
  ScopedRegistryPath(HKEY root, const std::wstring& path);
  ~ScopedRegistryPath();
  ScopedRegistryPath(const ScopedRegistryPath&) = delete;
  ScopedRegistryPath& operator=(const ScopedRegistryPath&) = delete;

  const std::wstring& Path() const { return path_; }
  // Writes a plain DWORD value into the key at Path()\relative (empty: the key itself), creating that key.
  void SetDword(const std::wstring& relative, const wchar_t* name, std::uint32_t value) const;

 private:
  HKEY root_;
  std::wstring path_;
  std::wstring firstCreated_;
};

}  // namespace test
