#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <map>
#include <string>
#include <vector>

namespace test {

// The stand-in of the utility library KsUtil.dll as the build leaves it: the folder of the copy with every export,
// or of the copy that lacks missingExport.
std::wstring KsUtilBuildFolder(const std::wstring& missingExport = std::wstring());

// Installs a copy of a stand-in build as folder\KsUtil.dll (folder made with its parents), with a settings file of
// the given "key=value" lines beside it. False when a step failed.
bool InstallKsUtil(const std::wstring& folder, const std::wstring& settings,
                   const std::wstring& missingExport = std::wstring());

// One line of the stand-in's trace.
struct KsUtilCall {
  DWORD processId = 0;
  std::wstring exportName;
  std::map<std::wstring, std::wstring> arguments;  // strings unquoted; "null" for a null string
  std::wstring result;                             // the returned value and, after a blank, the reason of a failure
};

// Every call of a trace file in order; none when the file does not exist.
std::vector<KsUtilCall> ReadKsUtilTrace(const std::wstring& path);

// Whether the Task Scheduler's root folder holds a task of that name (asked on a thread of its own, whatever the
// caller's COM apartment).
bool ScheduledTaskExists(const std::wstring& name);

}  // namespace test
