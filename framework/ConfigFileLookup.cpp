/*
 * Joins a folder, a backslash and configFile. The folder is either configPath, once the file is
 * confirmed there, or the folder PathSearch finds.
 */
#include "framework/ConfigFileLookup.h"

namespace Vorlund {

ModuleStatus findConfigFile(const std::shared_ptr<PathSearch>& paths, const std::wstring& configPath,
                            const std::wstring& configFile, std::wstring& out) {
  if (!paths) return MODULE_STATUS_INVALID_PARAMETER;
  std::wstring folder;
  if (!configPath.empty()) {
    // With configPath "C:\cfg" and configFile "a.xml" this checks "C:\cfg\a.xml". A trailing
    // backslash in configPath is not trimmed and yields a double one.
    if (!paths->checkIfExists(configPath + L"\\" + configFile)) return MODULE_STATUS_NOT_FOUND;
    folder = configPath;
  } else if (!paths->findFilePath(configFile, folder)) {
    return MODULE_STATUS_NOT_FOUND;
  }
  out = folder + L"\\" + configFile;
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Vorlund
