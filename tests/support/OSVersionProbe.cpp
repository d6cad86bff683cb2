// Reports what the OS version facade answers in this process, for tests that run it under a chosen Windows
// release. The exit code packs the answers: code << 24 | major << 16 | minor << 8 | service pack << 4 |
// platform << 2 | GetVersion's result << 1 | IsNTPlatform.
#include "support/zephrane/OSInfoProxy.h"

int main() {
  Zephrane::internal::OSInfoProxy<Zephrane::WinOSVersionAPI> proxy;
  Zephrane::OSVersion version;
  const bool identified = proxy.GetVersion(version);
  const unsigned code = proxy.GetVersionId();
  const unsigned platform = proxy.GetPlatform();
  const bool nt = proxy.IsNTPlatform();
  return static_cast<int>(code << 24 | (version.majorVersion & 0xFF) << 16 | (version.minorVersion & 0xFF) << 8 |
                          (version.servicePackMajor & 0xFu) << 4 | (platform & 3) << 2 | (identified ? 2 : 0) |
                          (nt ? 1 : 0));
}
