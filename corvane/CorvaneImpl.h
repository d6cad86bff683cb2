#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// The program's commands. Codes are HRESULT-style: 0 success, negative an HRESULT or a failing module status,
// positive a Win32 code.
class CorvaneImpl {
 public:
  CorvaneImpl() = delete;

  // Runs the command named by an already lower-cased token; true when it succeeded.
  static bool ExecuteCommand(const std::wstring& command);

 private:
  static std::int32_t _setupCmd();
  static std::int32_t _cleanupCmd();
  static std::int32_t _setEntrollmentDataCmd();
  static std::int32_t _gatherDataCmd(std::uint32_t flags);

  static std::int32_t _executeModules(const std::wstring& configPath, std::uint32_t flags);
  static std::int32_t _createConfigFilePath(const std::wstring& fileName, std::wstring& path);
  static std::int32_t _checkAndGetConfigXmlForGatherDataCmd(std::wstring& path);
};

}  // namespace Corvane
