/*
 * Forwards known-folder lookups to the shell, unchanged, returning its HRESULT.
 */
#include "framework/ShlObjAPI.h"

#include <shlobj.h>

namespace Vorlund {

HRESULT ShlObjAPI::getKnownFolderPath(const GUID& folder, std::uint32_t flags, HANDLE token, wchar_t** path) {
  return ::SHGetKnownFolderPath(folder, flags, token, path);
}

}  // namespace Vorlund
