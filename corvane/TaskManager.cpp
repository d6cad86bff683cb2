/*
 * Creates and removes the daily scheduled task that reruns the program with the enrollment-data
 * command, through the utility library that KsUtilClient loads. Create shortens the installed
 * program's path to its 8.3 form and fills a descriptor that starts 600 seconds from now and
 * repeats every 86400 seconds. It then loads the library, calls the create export and frees it;
 * Remove does the same with the delete export.
 */
#include "corvane/TaskManager.h"

#include "corvane/CommandConstants.h"
#include "corvane/Utilities.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/KsUtilClient.h"
#include "support/zephrane/TaskDescriptor.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstring>
#include <ctime>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"TaskManager";
const std::wstring kTaskName = L"SetEnrollmentDataTask";

// Every failure without a code of its own is reported as ERROR_FUNCTION_FAILED (1627).
constexpr std::uint32_t kTaskFailed = ERROR_FUNCTION_FAILED;
constexpr std::uint32_t kDailySchedule = 3;
constexpr std::uint32_t kStartDelaySeconds = 600;
constexpr std::uint32_t kSecondsPerDay = 86400;

}  // namespace

std::uint32_t TaskManager::Create() {
  constexpr wchar_t kFunction[] = L"Corvane::TaskManager::Create";
  std::wstring path;
  std::wstring shortPath;
  // Either lookup failing gives the same code; the specific error appears only in that lookup's
  // own record.
  if (Utilities::getCorvaneModulePath(path) != 0 || _getModuleShortPathName(path, shortPath) != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 71, L"Failed to get path to executable");
    return kTaskFailed;
  }
  const __time64_t now = ::_time64(nullptr);
  if (now == -1) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 66, L"Failed to get current time.");
    return kTaskFailed;
  }

  Zephrane::TaskDescriptor descriptor;
  // Zeroing first leaves every field not set below at zero.
  std::memset(&descriptor, 0, sizeof(descriptor));
  descriptor.size = sizeof(descriptor);
  descriptor.scheduleKind = kDailySchedule;
  // The descriptor only points into shortPath and the command constant, so both must stay alive
  // until KsCreateTask returns.
  descriptor.programPath = shortPath.c_str();
  descriptor.programArguments = kSetEnrollmentDataCommand.c_str();
  // The library's field holds 32 bits of the time.
  descriptor.startTime = static_cast<std::uint32_t>(now + kStartDelaySeconds);
  descriptor.repeatSeconds = kSecondsPerDay;

  Zephrane::KsUtilClient client;
  client.Init();
  const std::uint32_t code = client.Load();
  // A load failure returns the library's own code before Free is reached.
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 61, L"Failed to initialize KsUtil, error %d",
              static_cast<int>(code));
    return code;
  }
  // A missing export counts as a refusal; Free runs before the result is checked, so the library
  // is released on both paths.
  const bool created = client.KsCreateTask != nullptr && client.KsCreateTask(kTaskName.c_str(), &descriptor) != 0;
  client.Free();
  if (!created) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 56, L"Failed to schedule task [%s]", kTaskName.c_str());
    return kTaskFailed;
  }
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 51, L"Successfully created task [%s]", kTaskName.c_str());
  return 0;
}

std::uint32_t TaskManager::Remove() {
  constexpr wchar_t kFunction[] = L"Corvane::TaskManager::Remove";
  Zephrane::KsUtilClient client;
  client.Init();
  const std::uint32_t code = client.Load();
  // Unlike in Create, a load failure here returns without a record.
  if (code != 0) return code;
  const bool removed = client.KsDeleteTask != nullptr && client.KsDeleteTask(kTaskName.c_str()) != 0;
  client.Free();
  if (!removed) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 91, L"Failed to remove task [%s]", kTaskName.c_str());
    return kTaskFailed;
  }
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 86, L"Successfully removed task [%s]", kTaskName.c_str());
  return 0;
}

std::uint32_t TaskManager::_getModuleShortPathName(const std::wstring& longPath, std::wstring& shortPath) {
  constexpr wchar_t kFunction[] = L"Corvane::TaskManager::_getModuleShortPathName";
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameW(longPath.c_str(), buffer, MAX_PATH);
  // GetShortPathNameW returns the copied length without the terminator, or the size it needs when
  // the buffer is too small, so 0 and any length of MAX_PATH or more both fail.
  if (length != 0 && length < MAX_PATH && buffer[0] != L'\0') {
    shortPath = buffer;
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 109, L"Short module path: %s", shortPath.c_str());
    return 0;
  }
  // A short form longer than the buffer leaves it empty without an error of the call's own.
  DWORD code = length >= MAX_PATH ? ERROR_INSUFFICIENT_BUFFER : ::GetLastError();
  // A failure that left no last error still returns a nonzero code, so callers never read it as
  // success.
  if (code == 0) code = ERROR_INVALID_DATA;
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 104, L"Failed to get short path name for %s. Error: %d",
            longPath.c_str(), static_cast<int>(code));
  return code;
}

}  // namespace Corvane
