#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KsUtilStandIn {

// What a test or the demonstration tells the stand-in, from the settings file beside the library (the keys are listed
// in KsUtilContract.h).
struct Settings {
  std::wstring traceFile;
  std::wstring hardwareId;
  std::wstring softwareId;
  std::map<std::wstring, std::uint32_t> forcedFailures;  // by export name, as exported

  // The forced failure of an export, 0 when none.
  std::uint32_t forcedFailure(const wchar_t* exportName) const;

  // Reads the settings file of folder into settings; defaults when there is none. False, with settings untouched,
  // when the file exists but cannot be read, or a line has no '=', names an unknown key or export, or carries a
  // number that does not parse.
  static bool load(const std::wstring& folder, Settings& settings);
};

}  // namespace KsUtilStandIn
