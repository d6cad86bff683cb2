#pragma once

#include "common/ModuleContract.h"
#include "corvane/ModuleRunLimits.h"

#include <cstdint>
#include <string>

namespace Corvane {

// The program's commands. Codes are HRESULT-style: 0 success, negative an HRESULT or a failing module status,
// positive a Win32 code.
class CorvaneImpl {
 public:
  CorvaneImpl() = delete;

  // Runs the command named by an already lower-cased token; true when it succeeded. A data command's module run is
  // bounded by the limits.
  static bool ExecuteCommand(const std::wstring& command, const ModuleRunLimits& limits);

 private:
  static std::int32_t _setupCmd();
  static std::int32_t _cleanupCmd();
  static std::int32_t _setEntrollmentDataCmd(const ModuleRunLimits& limits);
  static std::int32_t _gatherDataCmd(std::uint32_t flags, const ModuleRunLimits& limits);

  // Runs the module framework once with the configuration file and the parameters of the flags, from the start-up
  // to the manager's destruction within the limits (ModuleRunWatchdog). 0; the failing status of the framework's
  // start-up or start; MODULE_STATUS_TIMEOUT when the run limit passed and the modules were stopped. A run that has
  // not ended a grace after its limit ends the process with exit code -1.
  static std::int32_t _executeModules(const std::wstring& configPath, std::uint32_t flags,
                                      const ModuleRunLimits& limits);
  // The install folder, a backslash and the file name as given; E_FAIL (path untouched) when the install folder
  // cannot be read.
  static std::int32_t _createConfigFilePath(const std::wstring& fileName, std::wstring& path);
  // "data_keys" with the requested keys, and "harvelt_target" when the flags hold 2. E_FAIL when the key list is
  // empty (the target is set all the same).
  static std::int32_t _createmoduleParameters(ModuleParameters& parameters, std::uint32_t flags);
  // The configuration file named by the third token of the process's command line, in the install folder. 87 when
  // the command line does not hold exactly three tokens (or cannot be split), else the code of
  // _createConfigFilePath.
  static std::int32_t _checkAndGetConfigXmlForGatherDataCmd(std::wstring& path);
};

}  // namespace Corvane
