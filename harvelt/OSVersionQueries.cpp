#include "harvelt/OSVersionQueries.h"

namespace Corvane {

std::wstring formatOSVersion(const Zephrane::OSVersion& version, std::uint32_t platform) {
  return std::to_wstring(version.majorVersion) + L"." + std::to_wstring(version.minorVersion) + L"." +
         std::to_wstring(version.servicePackMajor) + (platform != 0 ? L".64" : L".32");
}

}  // namespace Corvane
