#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// Where the program is installed, as the suite's registry records it.
class Utilities {
 public:
  Utilities() = delete;

  // The folder of HKLM "Software\Kestrane\Corvane\" value "Install Dir". Only a non-empty REG_SZ counts: any other
  // type or an empty text gives 13. Returns the Win32 code of the read, 0 on success; folder is not touched on
  // failure.
  static std::uint32_t getCorvaneDirectory(std::wstring& folder);
  // The install folder, a backslash and "Corvane.exe"; the code of getCorvaneDirectory on failure, path untouched.
  static std::uint32_t getCorvaneModulePath(std::wstring& path);
};

}  // namespace Corvane
