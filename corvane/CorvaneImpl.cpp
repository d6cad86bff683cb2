/*
 * Carries out the program's commands. A table maps each lower-cased command name to a handler:
 * /setup and /cleanup create or remove the Corvane task through TaskManager. The three data
 * commands each hold COM, build a configuration path and the module parameters, then run the
 * module framework under a watchdog. Every handler returns a signed code where 0 is success; the
 * framework's status passes through unchanged as that code.
 */
#include "corvane/CorvaneImpl.h"

#include "common/SharedConstants.h"
#include "corvane/AutoCOMController.h"
#include "corvane/CommandConstants.h"
#include "corvane/DataPoints.h"
#include "corvane/ModuleRunWatchdog.h"
#include "corvane/TaskManager.h"
#include "corvane/Utilities.h"
#include "framework/ModularStartupImpl.h"
#include "framework/ModuleManager.h"
#include "framework/PathAPI.h"
#include "framework/XMLConfigParser.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <shellapi.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"CorvaneImpl";
// Flag bits for _gatherDataCmd: only kRunSavingToRegistry is tested, and it adds the
// harvelt_target parameter; kPlainRun sets no tested bit.
constexpr std::uint32_t kPlainRun = 1;
constexpr std::uint32_t kRunSavingToRegistry = 2;
// Read from the Corvane directory by /setenrollmentdata only; the gather commands take their file
// name from the command line.
const std::wstring kModulesConfigFile = L"CorvaneModules.xml";

using ModularStartup =
    Vorlund::internal::ModularStartupImpl<Vorlund::ModuleManager, Vorlund::PathAPI, Vorlund::XMLConfigParser>;

// One run of the module framework: start-up, start, wait, stop. The manager goes before the start-up object; with
// it go the modules still loaded, their libraries and the bus library. The watchdog goes last, so that it bounds
// all of it, the modules' initialize and start and the manager's destruction included.
ModuleStatus RunModuleFramework(const Vorlund::StartupArguments& arguments, const ModuleParameters& parameters,
                                const ModuleRunLimits& limits) {
  ModuleRunWatchdog watchdog(limits);
  ModularStartup startup;
  startup.setArguments(arguments, parameters);
  std::shared_ptr<Vorlund::ModuleManager> manager;
  ModuleStatus status = startup.startModuleManager(manager, false);
  // Each step runs only when the one before succeeded, so the first failing status becomes the
  // result.
  if (status == MODULE_STATUS_SUCCESS) status = manager->start();
  if (status == MODULE_STATUS_SUCCESS) status = waitForModules(*manager, watchdog);
  return status;
}

}  // namespace

bool CorvaneImpl::ExecuteCommand(const std::wstring& command, const ModuleRunLimits& limits) {
  // name refers to a namespace-level constant that lives for the whole process, so the reference
  // stays valid while the table is searched.
  struct CommandEntry {
    const std::wstring& name;
    std::function<std::int32_t()> handler;
  };
  // Matching compares whole strings against the already lower-cased token; e.g. "/gatherdata"
  // selects only its own entry, never "/gatherdatatoreg".
  const CommandEntry commands[] = {
      {kSetEnrollmentDataCommand, [&limits] { return _setEntrollmentDataCmd(limits); }},
      {kGatherDataCommand, [&limits] { return _gatherDataCmd(kPlainRun, limits); }},
      {kSetupCommand, [] { return _setupCmd(); }},
      {kCleanupCommand, [] { return _cleanupCmd(); }},
      {kGatherDataToRegistryCommand, [&limits] { return _gatherDataCmd(kRunSavingToRegistry, limits); }},
  };

  constexpr wchar_t kFunction[] = L"Corvane::CorvaneImpl::ExecuteCommand";
  const auto selected = std::find_if(std::begin(commands), std::end(commands),
                                     [&command](const CommandEntry& entry) { return entry.name == command; });
  // An unknown command keeps E_FAIL, so it is logged twice: once as unknown and once as a failed
  // result.
  std::int32_t code = E_FAIL;
  if (selected != std::end(commands)) {
    code = selected->handler();
  } else {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 58,
              L"Failed ExecuteCommand, was trying to execute command - %s", command.c_str());
  }
  if (code == 0) return true;
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 62, L"Failed ExecuteCommand with result 0x%08X",
            static_cast<unsigned int>(code));
  return false;
}

std::int32_t CorvaneImpl::_setupCmd() {
  // Any nonzero result from TaskManager counts as failure and is passed back as the command's
  // code.
  const auto code = static_cast<std::int32_t>(TaskManager::Create());
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::CorvaneImpl::_setupCmd", 125,
              L"Failed to create Corvane task.");
  }
  return code;
}

std::int32_t CorvaneImpl::_cleanupCmd() {
  const auto code = static_cast<std::int32_t>(TaskManager::Remove());
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::CorvaneImpl::_cleanupCmd", 136,
              L"Failed to remove Corvane task.");
  }
  return code;
}

std::int32_t CorvaneImpl::_setEntrollmentDataCmd(const ModuleRunLimits& limits) {
  constexpr wchar_t kFunction[] = L"Corvane::CorvaneImpl::_setEntrollmentDataCmd";
  // The guard must outlive the module run, because modules may use COM; if it could not
  // initialise, the command stops with E_FAIL before any module loads.
  AutoCOMController autoCOMController;
  if (!autoCOMController.IsInitialized()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 88, L"autoCOMController.IsInitialized() failed.");
    return E_FAIL;
  }
  std::wstring configPath;
  // The modules' configuration file is looked for in the Corvane directory under a fixed name.
  std::int32_t code = _createConfigFilePath(kModulesConfigFile, configPath);
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 77, L"Failed _createConfigFilePath");
    return code;
  }
  code = _executeModules(configPath, kPlainRun, limits);
  if (code != 0) LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 83, L" _executeModules() failed.");
  return code;
}

std::int32_t CorvaneImpl::_gatherDataCmd(std::uint32_t flags, const ModuleRunLimits& limits) {
  constexpr wchar_t kFunction[] = L"Corvane::CorvaneImpl::_gatherDataCmd";
  AutoCOMController autoCOMController;
  if (!autoCOMController.IsInitialized()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 113, L"autoCOMController.IsInitialized() failed.");
    return E_FAIL;
  }
  std::wstring configPath;
  // The gather commands take the configuration file name from the third token of the process's own
  // command line.
  std::int32_t code = _checkAndGetConfigXmlForGatherDataCmd(configPath);
  if (code != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 102, L"Failed _createConfigFilePath");
    return code;
  }
  code = _executeModules(configPath, flags, limits);
  if (code != 0) LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 108, L" _executeModules() failed.");
  return code;
}

std::int32_t CorvaneImpl::_executeModules(const std::wstring& configPath, std::uint32_t flags,
                                          const ModuleRunLimits& limits) {
  constexpr wchar_t kFunction[] = L"Corvane::CorvaneImpl::_executeModules";
  // The framework reads the configuration file path from its "config" argument.
  const Vorlund::StartupArguments arguments = {{L"config", configPath}};
  ModuleParameters parameters;
  // An empty key list yields E_FAIL, which is negative and ends the command before any module
  // runs.
  const std::int32_t code = _createmoduleParameters(parameters, flags);
  if (code < 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 150, L"Failed _createmoduleParameters");
    return code;
  }
  // An exception (a thread or an allocation the run could not have) ends the run as a failure, not the process.
  const ModuleStatus status = invokeGuarded([&] { return RunModuleFramework(arguments, parameters, limits); });
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 175, L"Failed to start modules, status = %d",
              static_cast<int>(status));
  }
  // Module failures have the top bit set, so as signed codes they come out negative; e.g.
  // MODULE_STATUS_TIMEOUT, 0x8000000D, is nonzero and fails the command.
  return static_cast<std::int32_t>(status);
}

std::int32_t CorvaneImpl::_createConfigFilePath(const std::wstring& fileName, std::wstring& path) {
  std::wstring folder;
  // Any nonzero result from getCorvaneDirectory becomes E_FAIL; otherwise folder and name are
  // joined with one backslash, e.g. "<folder>\CorvaneModules.xml".
  if (Utilities::getCorvaneDirectory(folder) != 0) return E_FAIL;
  path = folder + L"\\" + fileName;
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, L"Corvane::CorvaneImpl::_createConfigFilePath", 186,
            L"Config xml for modules: %s", path.c_str());
  return 0;
}

std::int32_t CorvaneImpl::_createmoduleParameters(ModuleParameters& parameters, std::uint32_t flags) {
  std::vector<std::wstring> keys;
  DataPoints::createDataKeysList(keys);
  // The keys keep the order DataPoints gives them; an empty joined text means no data_keys
  // parameter and a failed run.
  const std::wstring joined = joinDataKeys(keys);
  std::int32_t code = 0;
  if (!joined.empty()) {
    parameters[kDataKeysParameter] = joined;
  } else {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::CorvaneImpl::_createmoduleParameters", 200,
              L"Empty Data Key string.");
    code = E_FAIL;
  }
  // The registry target is added alongside data_keys, so /gatherdatatoreg hands the modules both
  // parameters.
  if ((flags & kRunSavingToRegistry) != 0) parameters[kHarveltTargetParameter] = kSaveToRegistryTarget;
  return code;
}

std::int32_t CorvaneImpl::_checkAndGetConfigXmlForGatherDataCmd(std::wstring& path) {
  constexpr wchar_t kFunction[] = L"Corvane::CorvaneImpl::_checkAndGetConfigXmlForGatherDataCmd";
  constexpr int kExpectedTokens = 3;  // program, command, configuration file
  int count = 0;
  // The whole process command line is read here, not the one RunProgram received, so the program
  // name is a token; e.g. "Corvane.exe /gatherdata File.xml" gives three tokens.
  LPWSTR* const tokens = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Frees the token array with LocalFree on every return path, including the early one.
  const Zephrane::UniqueLocalMemory tokenMemory(tokens);
  // A command line that cannot be split counts as one with a wrong number of tokens.
  if (tokens == nullptr || count != kExpectedTokens) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 223,
              L"Wrong number of parameters: %d, for Harvelt the command line should be: Corvane.exe /gatherdata "
              L"/ConfigFileName.xml",
              tokens != nullptr ? count : 0);
    // This Win32 code is positive, yet as a nonzero result it still fails the command.
    return ERROR_INVALID_PARAMETER;
  }
  // The third token is joined onto the Corvane directory as given, so any folder part it carries
  // ends up under that directory.
  const std::int32_t code = _createConfigFilePath(tokens[2], path);
  if (code < 0) LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 230, L"Failed _createConfigFilePath");
  return code;
}

}  // namespace Corvane
