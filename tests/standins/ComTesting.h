#pragma once

// What the tests of the COM stand-ins share: the multithreaded apartment the system creates its objects from,
// calls by slot number as the system makes them, and the unload question COM asks a server.

#include "support/zephrane/ComHandles.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>

namespace comtest {

// The stand-ins are registered for the whole test program.
inline ::testing::Environment* const kRegistered = ::testing::AddGlobalTestEnvironment(new test::ComStandInsRegistered);

struct MultithreadedApartmentUsageTraits {
  using Handle = CO_MTA_USAGE_COOKIE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle cookie) noexcept { ::CoDecrementMTAUsage(cookie); }
};

struct MultithreadedApartmentUsage {
  Zephrane::UniqueResource<MultithreadedApartmentUsageTraits> cookie;
  HRESULT result = E_FAIL;  // of CoIncrementMTAUsage
};

// Holds the process's multithreaded apartment from the first call to the end of the program, as the host holds COM
// for its whole run, and gives the result of taking it. Each test's CoUninitialize then leaves the apartment, and
// the in-process servers loaded into it, in place: were the apartment to end, COM would free those servers, and each
// load of a DLL of this build takes a TLS index that freeing it does not give back (README, "Building here and on
// Windows").
inline HRESULT HoldMultithreadedApartment() {
  static const MultithreadedApartmentUsage usage = [] {
    MultithreadedApartmentUsage held;
    held.result = ::CoIncrementMTAUsage(held.cookie.put());
    return held;
  }();
  return usage.result;
}

// A test in the process's multithreaded apartment, with a scratch folder for its stand-ins' settings and traces.
class ComStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(HoldMultithreadedApartment(), S_OK);
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override { ::CoUninitialize(); }

  test::ScratchFolder folder_{L"com_standins"};
};

// Calls the method in slot `slot` of an interface's table (0 to 2 being IUnknown's), with the argument list the
// system passes, as a caller with its own declarations of the interface does.
template <typename... Arguments>
HRESULT CallSlot(IUnknown* object, int slot, Arguments... arguments) {
  using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Arguments...);
  Method* table = *reinterpret_cast<Method**>(object);
  return table[slot](object, arguments...);
}

inline Zephrane::UniqueBstr Bstr(const wchar_t* text) { return Zephrane::UniqueBstr(::SysAllocString(text)); }

// What a loaded stand-in server answers to DllCanUnloadNow: S_OK once no object or lock of it is left.
inline HRESULT CanUnloadNow(const wchar_t* fileName) {
  HMODULE module = ::GetModuleHandleW(fileName);
  if (module == nullptr) return E_FAIL;
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  const auto canUnload =
      reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
  return canUnload == nullptr ? E_FAIL : canUnload();
}

}  // namespace comtest
