#pragma once

#include "support/zephrane/OSVersion.h"
#include "support/zephrane/WinOSVersionAPI.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zephrane {
namespace internal {

// Tells which Windows release the process runs on, as the system answers a program with this process's manifest.
// It asks only yes/no questions through the API object (VerifyVersionInfo). The release is detected lazily, at most
// once per object after a success; a failed detection is tried again by the next query. Any thread may query.
// Logs nothing and changes nothing else.
//
// Not copyable or movable: the detection state refers to the API object inside this object.
template <typename Api>
class OSInfoProxy {
 public:
  // No system call is made here.
  OSInfoProxy() : impl_(std::make_shared<_Impl>(&api_)) {}
  virtual ~OSInfoProxy() = default;

  OSInfoProxy(const OSInfoProxy&) = delete;
  OSInfoProxy& operator=(const OSInfoProxy&) = delete;

  // The release code (1 to 12), or 0 when nothing could be detected.
  virtual std::uint32_t GetVersionId() {
    impl_->RunOnceUntilSuccess();
    return impl_->IsValid() ? impl_->versionId : static_cast<std::uint32_t>(OSVersionNone);
  }

  // The platform flag (0 or 1), or 2 when nothing could be detected.
  virtual std::uint32_t GetPlatform() {
    impl_->RunOnceUntilSuccess();
    return impl_->IsValid() ? impl_->platform : static_cast<std::uint32_t>(OSPlatformUnknown);
  }

  // out receives the stored version (0.0 when nothing was detected). False when nothing was detected and for an
  // unidentified release (code 12).
  virtual bool GetVersion(OSVersion& out) {
    out = OSVersion();
    impl_->RunOnceUntilSuccess();
    if (!impl_->IsValid()) return false;
    out = impl_->version;
    return impl_->versionId != OSVersionUnidentified;
  }

  // Both answers at once; without a detection *id is 0, *platform 2 and the result false.
  virtual bool GetVersionIdAndPlatform(std::uint32_t* id, std::uint32_t* platform) {
    *id = OSVersionNone;
    *platform = OSPlatformUnknown;
    impl_->RunOnceUntilSuccess();
    if (!impl_->IsValid()) return false;
    *id = impl_->versionId;
    *platform = impl_->platform;
    return true;
  }

  // Asked on every call: whether this is a 32-bit process on 64-bit Windows. False when the system cannot tell.
  virtual bool IsWow64() {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32");
    if (kernel32 == nullptr) return false;
    // Looked up at run time: older systems lack it.
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process")));
    if (isWow64Process == nullptr) return false;
    BOOL wow64 = FALSE;
    return isWow64Process(::GetCurrentProcess(), &wow64) && wow64 == 1;
  }

  // Asked on every call: whether the system is of the NT family.
  virtual bool IsNTPlatform() { return impl_->HasPlatformId(VER_PLATFORM_WIN32_NT); }

 private:
  // The detection state. Its fields are written once, by the thread that detects, before valid becomes 1.
  struct _Impl {
    explicit _Impl(Api* owner) : api(owner) {}

    std::atomic<std::int32_t> once{0};  // 0 idle, 1 detection running, 2 detection done
    std::atomic<std::int32_t> valid{0};
    OSVersion version;
    std::uint32_t versionId = OSVersionNone;
    std::uint32_t platform = 0;
    Api* api;

    bool IsValid() const { return valid.load(std::memory_order_acquire) == 1; }

    // One question: whether the system's value of one field of the version record compares to value by condition.
    // typeBit names that field to the system.
    template <typename Field>
    bool Ask(Field OSVERSIONINFOEXW::*field, Field value, DWORD typeBit, BYTE condition) {
      OSVERSIONINFOEXW info = {};
      info.dwOSVersionInfoSize = sizeof(info);
      info.*field = value;
      const DWORDLONG mask = ::VerSetConditionMask(0, typeBit, condition);
      return api->VerifyVersionInfo(&info, typeBit, mask);
    }
    bool HasPlatformId(DWORD platformId) {
      return Ask(&OSVERSIONINFOEXW::dwPlatformId, platformId, VER_PLATFORMID, VER_EQUAL);
    }
    bool HasMajor(DWORD major, BYTE condition) {
      return Ask(&OSVERSIONINFOEXW::dwMajorVersion, major, VER_MAJORVERSION, condition);
    }
    bool HasMinor(DWORD minor, BYTE condition) {
      return Ask(&OSVERSIONINFOEXW::dwMinorVersion, minor, VER_MINORVERSION, condition);
    }
    // The highest service pack from limit down to 1 that the system confirms; 0 when none (also above limit).
    std::uint16_t ProbeServicePack(std::uint16_t limit) {
      for (std::uint16_t k = limit; k >= 1; --k) {
        if (Ask(&OSVERSIONINFOEXW::wServicePackMajor, static_cast<WORD>(k), VER_SERVICEPACKMAJOR, VER_EQUAL)) return k;
      }
      return 0;
    }

    bool Detect() {
      std::uint32_t id = OSVersionNone;
      std::uint32_t flag = OSPlatformLegacy;
      std::uint32_t major = 0;
      std::uint32_t minor = 0;
      std::uint16_t servicePackLimit = 0;
      if (HasPlatformId(VER_PLATFORM_WIN32_WINDOWS)) {
        major = 4;
        if (HasMinor(0, VER_EQUAL)) {
          id = OSVersionWin95;
        } else if (HasMinor(90, VER_LESS)) {
          id = OSVersionWin98;
          minor = 10;
        } else {
          id = OSVersionWinMe;
          minor = 90;
        }
      } else if (HasPlatformId(VER_PLATFORM_WIN32_NT)) {
        flag = OSPlatformModern;
        if (HasMajor(4, VER_LESS_EQUAL)) {
          id = OSVersionWinNT4;
          major = 4;
          flag = OSPlatformLegacy;
        } else if (HasMajor(5, VER_EQUAL)) {
          major = 5;
          if (HasMinor(0, VER_EQUAL)) {
            id = OSVersionWin2000;
            servicePackLimit = 4;
            flag = OSPlatformLegacy;
          } else {
            id = OSVersionWinXP;
            minor = 1;
            servicePackLimit = 3;
          }
        } else if (HasMajor(6, VER_EQUAL)) {
          major = 6;
          if (HasMinor(0, VER_EQUAL)) {
            id = OSVersionWinVista;
            servicePackLimit = 2;
          } else if (HasMinor(1, VER_EQUAL)) {
            id = OSVersionWin7;
            minor = 1;
            servicePackLimit = 1;
          } else if (HasMinor(2, VER_EQUAL)) {
            id = OSVersionWin8;
            minor = 2;
          } else {
            id = OSVersionWin81;
            minor = 3;
          }
        } else if (HasMajor(10, VER_EQUAL)) {
          id = OSVersionWin10;
          major = 10;
        } else {
          id = OSVersionUnidentified;
        }
      } else {
        return false;
      }
      version.majorVersion = major;
      version.minorVersion = minor;
      version.servicePackMajor = servicePackLimit > 0 ? ProbeServicePack(servicePackLimit) : 0;
      versionId = id;
      platform = flag;
      valid.store(1, std::memory_order_release);
      return true;
    }

    // The first caller detects while later callers wait for it; a failed detection leaves the work to the next one.
    void RunOnceUntilSuccess() {
      for (;;) {
        std::int32_t expected = 0;
        if (once.compare_exchange_strong(expected, 1)) {
          once.exchange(Detect() ? 2 : 0);
          return;
        }
        if (expected == 2) return;
        YieldProcessor();
      }
    }
  };

  Api api_;
  std::shared_ptr<_Impl> impl_;
};

}  // namespace internal
}  // namespace Zephrane
