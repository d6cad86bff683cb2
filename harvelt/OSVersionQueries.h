#pragma once

#include "support/zephrane/OSInfoProxy.h"
#include "support/zephrane/OSVersion.h"
#include "support/zephrane/WinOSVersionAPI.h"

#include <cstdint>
#include <string>

// The Windows release as the gathering module reports it. Each query builds a facade of its own, so each call
// detects the release afresh and shares no detection state with other users of the facade. Api is the facade's
// system call; the product uses the real one.
namespace Corvane {

// osCode and platform receive the detected release code and platform flag (0 when the facade reports none). False
// for a release the facade does not identify (osCode is then 0) and when nothing could be detected (both outputs
// then untouched).
template <typename Api = Zephrane::WinOSVersionAPI>
bool QueryOSType(std::uint32_t& osCode, std::uint32_t& platform) {
  Zephrane::internal::OSInfoProxy<Api> proxy;
  std::uint32_t detectedCode = Zephrane::OSVersionNone;
  std::uint32_t detectedPlatform = Zephrane::OSPlatformUnknown;
  if (!proxy.GetVersionIdAndPlatform(&detectedCode, &detectedPlatform)) return false;
  platform = detectedPlatform == Zephrane::OSPlatformUnknown ? 0 : detectedPlatform;
  if (detectedCode == Zephrane::OSVersionUnidentified) {
    osCode = Zephrane::OSVersionNone;
    return false;
  }
  osCode = detectedCode;
  return true;
}

// QueryOSType, then the release's version on a second facade. version is zeroed first and holds the stored version
// only on success.
template <typename Api = Zephrane::WinOSVersionAPI>
bool QueryOSVersion(Zephrane::OSVersion& version, std::uint32_t& osCode, std::uint32_t& platform) {
  const bool identified = QueryOSType<Api>(osCode, platform);
  version = Zephrane::OSVersion();
  if (!identified) return false;
  Zephrane::internal::OSInfoProxy<Api> proxy;
  return proxy.GetVersion(version);
}

// The "os_ver" text: major.minor.service pack, then "64" for the platform flag of every release from Windows XP on
// (an era flag, not the processor's bitness) and "32" before.
std::wstring formatOSVersion(const Zephrane::OSVersion& version, std::uint32_t platform);

}  // namespace Corvane
