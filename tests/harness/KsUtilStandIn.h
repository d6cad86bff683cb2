#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace test {

// The stand-in of the utility library KsUtil.dll as the build leaves it: the folder of the copy with every export,
// or of the copy that lacks missingExport.
std::wstring KsUtilBuildFolder(const std::wstring& missingExport = std::wstring());

// Installs a copy of a stand-in build as folder\KsUtil.dll (folder made with its parents), with a settings file of
// the given "key=value" lines beside it. False when a step failed. In its trace (ReadStandInTrace) the instance is
// the calling process's id, what the export, and the result the returned value followed, after a blank, by the
// reason of a failure.
bool InstallKsUtil(const std::wstring& folder, const std::wstring& settings,
                   const std::wstring& missingExport = std::wstring());

// Writes the settings file of the stand-in installed in folder with the given "key=value" lines, replacing the one
// there: the stand-in reads it at each call. False when it cannot.
bool WriteKsUtilSettings(const std::wstring& folder, const std::wstring& settings);

// Whether the Task Scheduler's root folder holds a task of that name (asked on a thread of its own, whatever the
// caller's COM apartment).
bool ScheduledTaskExists(const std::wstring& name);

}  // namespace test
