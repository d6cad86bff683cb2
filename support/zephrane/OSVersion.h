#pragma once

#include <cstdint>

namespace Zephrane {

// The Windows release as the OS version facade stores it: the release's nominal version, not the raw version of the
// running system (Windows Server 2003 is stored as 5.1, NT 3.51 as 4.0, an unidentified release as 0.0).
struct OSVersion {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint16_t servicePackMajor = 0;
};

// Release codes. They are not in release order: Windows Me is 5. 0 means that nothing was detected.
enum OSVersionId : std::uint32_t {
  OSVersionNone = 0,
  OSVersionWin95 = 1,
  OSVersionWin98 = 2,
  OSVersionWinNT4 = 3,  // NT 4.0 and earlier
  OSVersionWin2000 = 4,
  OSVersionWinMe = 5,
  OSVersionWinXP = 6,     // also Windows Server 2003
  OSVersionWinVista = 7,  // also Server 2008
  OSVersionWin7 = 8,      // also Server 2008 R2
  OSVersionWin8 = 9,      // also Server 2012
  OSVersionWin81 = 10,    // also Server 2012 R2 and any later 6.x
  OSVersionWin10 = 11,    // every 10.x release, Windows 11 included
  OSVersionUnidentified = 12,
};

// Platform flag: an era flag, not the processor architecture.
enum OSPlatform : std::uint32_t {
  OSPlatformLegacy = 0,   // release codes 1 to 5
  OSPlatformModern = 1,   // release codes 6 to 12
  OSPlatformUnknown = 2,  // nothing detected
};

}  // namespace Zephrane
