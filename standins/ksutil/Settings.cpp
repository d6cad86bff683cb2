/*
 * Reads KsUtil.ini from the library's folder into Settings: a missing file gives every default,
 * while an unreadable file, unparsable text, an unknown key, an unknown export after Fail. or a
 * bad number makes load return false and leaves the caller's settings untouched.
 */
#include "standins/ksutil/Settings.h"

#include "standins/common/SettingsText.h"
#include "standins/ksutil/KsUtilContract.h"
#include "support/zephrane/WindowsHeaders.h"

#include <vector>

namespace KsUtilStandIn {

namespace {

const wchar_t* const kExports[] = {L"KsCreateTask", L"KsDeleteTask", L"KsGetMachineID"};

}  // namespace

std::uint32_t Settings::forcedFailure(const wchar_t* exportName) const {
  const auto found = forcedFailures.find(exportName);
  // An export the file does not name gets 0, which the exports treat as no forced failure.
  return found == forcedFailures.end() ? 0 : found->second;
}

bool Settings::load(const std::wstring& folder, Settings& settings) {
  const std::wstring path = folder + L"\\" + KSUTIL_STANDIN_SETTINGS_FILE;
  Settings result;
  // Only existence is tested here; a file that exists but cannot be read fails below.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    settings = std::move(result);
    return true;
  }
  std::wstring text;
  std::vector<StandIn::SettingsEntry> entries;
  if (StandIn::readSettingsFile(path, text) != ERROR_SUCCESS || !StandIn::parseSettingsText(text, entries)) {
    return false;
  }
  for (const StandIn::SettingsEntry& entry : entries) {
    if (StandIn::equalsNoCase(entry.key, L"TraceFile")) {
      result.traceFile = entry.value;
    } else if (StandIn::equalsNoCase(entry.key, L"HardwareId")) {
      result.hardwareId = entry.value;
    } else if (StandIn::equalsNoCase(entry.key, L"SoftwareId")) {
      result.softwareId = entry.value;
    } else if (StandIn::startsWithNoCase(entry.key, L"Fail.")) {
      const wchar_t* known = nullptr;
      for (const wchar_t* candidate : kExports) {
        // substr(5) drops the five characters of Fail.; the entry is stored under the kExports
        // spelling, not as written.
        if (StandIn::equalsNoCase(entry.key.substr(5), candidate)) known = candidate;
      }
      std::uint32_t number = 0;
      if (known == nullptr || !StandIn::parseSettingsNumber(entry.value, number)) return false;
      // A later line for the same export overrides an earlier one.
      result.forcedFailures[known] = number;
    } else {
      return false;
    }
  }
  settings = std::move(result);
  return true;
}

}  // namespace KsUtilStandIn
