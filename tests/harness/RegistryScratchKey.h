#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace test {

// A registry key of one test's own, below HKCU\Software\CorvaneTests (or HKLM\Software for tests of the two views),
// removed with everything beneath it afterwards, also where a sub key's DACL refuses access.
class RegistryScratchKey {
 public:
  RegistryScratchKey(HKEY root, const std::wstring& name);
  ~RegistryScratchKey();
  RegistryScratchKey(const RegistryScratchKey&) = delete;
  RegistryScratchKey& operator=(const RegistryScratchKey&) = delete;

  HKEY Root() const { return root_; }
  // Path below the root, without a trailing backslash.
  const std::wstring& Path() const { return path_; }
  std::wstring PathOf(const std::wstring& relative) const { return path_ + L"\\" + relative; }

  bool Exists(const std::wstring& relative, REGSAM view = 0) const;
  void Make(const std::wstring& relative, REGSAM view = 0) const;
  // Replaces the DACL of a key below the scratch key by the one of an SDDL text ("D:P" refuses everyone).
  void SetDacl(const std::wstring& relative, const wchar_t* sddl) const;
  // Gives back every key of the tree to its owner's full control.
  void Unlock(const std::wstring& path) const;

 private:
  HKEY root_;
  std::wstring path_;
};

// Whether the DACL of the key root\path holds an entry that allows Everyone (S-1-1-0) full access and that sub keys
// and values inherit (object and container inheritance).
bool GrantsEveryoneFullAccess(HKEY root, const std::wstring& path);

}  // namespace test
