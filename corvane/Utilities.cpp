/*
 * Reads the install folder from a REG_SZ value under HKEY_LOCAL_MACHINE and builds the program's
 * full path from it. getCorvaneModulePath relies on getCorvaneDirectory for the folder and for
 * every check.
 */
#include "corvane/Utilities.h"

#include "common/SharedConstants.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/RegValueHelpers.h"

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"Utilities";
constexpr std::uint32_t kInvalidData = ERROR_INVALID_DATA;
// These are 260 wide characters, so size starts at 520 bytes, the most the read may write.
constexpr DWORD kInstallDirCapacity = 260;

}  // namespace

std::uint32_t Utilities::getCorvaneDirectory(std::wstring& folder) {
  constexpr wchar_t kFunction[] = L"Corvane::Utilities::getCorvaneDirectory";
  wchar_t buffer[kInstallDirCapacity] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof(buffer);
  std::uint32_t code = QueryRegValue(HKEY_LOCAL_MACHINE, kCorvaneRegistryKey.c_str(), kInstallDirValue.c_str(), &type,
                                     reinterpret_cast<BYTE*>(buffer), &size, false);
  // Any other type, or a text without characters, would become a garbage path or the root of the current drive.
  if (code == 0 && (type != REG_SZ || buffer[0] == L'\0')) code = kInvalidData;
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 17, L"Failed to get the directory for Corvane.exe - error = %d",
              static_cast<int>(code));
    return code;
  }
  // The stored text need not end in a terminator, so the last slot is forced to one; a value that
  // fills all 260 characters loses its last character.
  buffer[kInstallDirCapacity - 1] = L'\0';
  folder = buffer;
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 22, L"directory path: %s", folder.c_str());
  return 0;
}

std::uint32_t Utilities::getCorvaneModulePath(std::wstring& path) {
  std::wstring folder;
  const std::uint32_t code = getCorvaneDirectory(folder);
  if (code != 0) return code;
  // For a folder "C:\X" the result is "C:\X\" followed by the program's file name.
  path = folder + L"\\" + kCorvaneFileName;
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, L"Corvane::Utilities::getCorvaneModulePath", 34, L"module path: %s",
            path.c_str());
  return 0;
}

}  // namespace Corvane
