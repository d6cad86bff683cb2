#pragma once

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ScopedRegistryPath.h"

#include <string>
#include <vector>

namespace test {

// The program's install folder, HKLM "Software\Kestrane\Corvane\" value "Install Dir", for the life of a test: no
// value at first, whatever was there before; removed afterwards with the keys that had to be made. Machine-wide:
// test programs that use it run under the corvane_install_dir resource lock.
class InstallDirValue {
 public:
  InstallDirValue();
  ~InstallDirValue();
  InstallDirValue(const InstallDirValue&) = delete;
  InstallDirValue& operator=(const InstallDirValue&) = delete;

  // A text value of the given type, stored with its NUL.
  void SetText(DWORD type, const std::wstring& text) const;
  void SetDword(DWORD value) const;

  // The text the value holds now, empty when it holds none: for a child process of the test that set it, which
  // must not ask the program (its first record fixes the process logger's identity).
  static std::wstring Text();

 private:
  void Set(DWORD type, const void* data, DWORD size) const;

  ScopedRegistryPath path_;
};

}  // namespace test
