#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>

namespace Vorlund {

// The shell's known folders, as the path macros reach them. Held by shared pointer, which deletes through the type
// it was made with: the class has no virtual destructor.
class ShlObjAPI {
 public:
  // SHGetKnownFolderPath with its arguments unchanged. The caller frees *path with CoTaskMemFree, also on failure.
  virtual HRESULT getKnownFolderPath(const GUID& folder, std::uint32_t flags, HANDLE token, wchar_t** path);
};

}  // namespace Vorlund
