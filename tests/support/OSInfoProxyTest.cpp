/*
 * Tests OSInfoProxy, a template over a version API whose VerifyVersionInfo answers yes/no version
 * questions. FakeOSVersionAPI answers from a global FakeSystem that the fixture installs; it
 * counts the questions and can hold or refuse early ones. This lets the cases check that a proxy
 * detects its release once, retries a failed detection, keeps its first success and shares one
 * detection among concurrent first queries. A table maps each faked platform, version and service
 * pack to the expected results. The last part runs the real API, both in process and in probe
 * programs launched under a per-program Wine version setting, whose exit codes are decoded.
 */
#include "support/zephrane/OSInfoProxy.h"

#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/Latch.h"
#include "tests/harness/ProcessRunner.h"
#include "tests/harness/VersionQuestions.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using Zephrane::OSVersion;

// The system that the fake API describes, shared by every fake (the facade makes its API object itself).
struct FakeSystem {
  // The defaults describe NT 10.0 without a service pack, which the cases expect as code 11.
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  WORD servicePack = 0;
  // Counts every question from any thread; the cases reset it or read it around each detection.
  std::atomic<int> calls{0};
  // When set, every question is answered no until this many calls were made (a detection that fails).
  int answerNoUntil = 0;
  // When set, the first question waits until this latch opens.
  test::Latch* firstCallWaitsFor = nullptr;
  // When set, the first question after the answered-no ones (a detection that tries again) waits until this latch
  // opens; QueryTogether opens it once the thread that asked the first question has its answer.
  test::Latch* retryWaitsFor = nullptr;
  // Thread id of whoever asked question 1; QueryTogether uses it so that only that worker opens
  // retryWaitsFor.
  std::atomic<DWORD> firstAsker{0};
};

// Set by the fixture's constructor and cleared by its destructor.
FakeSystem* g_system = nullptr;

// Answers each yes/no question from the fake system.
class FakeOSVersionAPI {
 public:
  // The steps run in this order: count the call, note the first asker, hold call 1 on the start
  // latch, hold call answerNoUntil + 1 on the retry latch, then refuse or answer. With
  // answerNoUntil 2, calls 1 and 2 return false, and call 3 waits on the retry latch before it is
  // answered.
  bool VerifyVersionInfo(OSVERSIONINFOEXW* info, std::uint32_t typeMask, std::uint64_t conditionMask) {
    FakeSystem& system = *g_system;
    const int call = ++system.calls;
    // Every question must carry 284 in the size field.
    EXPECT_EQ(info->dwOSVersionInfoSize, 284u);
    if (call == 1) system.firstAsker = ::GetCurrentThreadId();
    if (call == 1 && system.firstCallWaitsFor != nullptr) system.firstCallWaitsFor->Wait();
    if (call == system.answerNoUntil + 1 && system.retryWaitsFor != nullptr) system.retryWaitsFor->Wait();
    if (call <= system.answerNoUntil) return false;
    // The harness answers from the fake system's platform, version and service pack, using the
    // fields and masks the proxy sent.
    return test::AnswerVersionQuestion({system.platformId, system.major, system.minor, system.servicePack}, *info,
                                       typeMask, conditionMask);
  }
};

using FakeProxy = Zephrane::internal::OSInfoProxy<FakeOSVersionAPI>;
using RealProxy = Zephrane::internal::OSInfoProxy<Zephrane::WinOSVersionAPI>;

// Checked at compile time, so a change that makes the proxy copyable breaks the build.
static_assert(!std::is_copy_constructible<RealProxy>::value && !std::is_copy_assignable<RealProxy>::value,
              "the detection state points into the proxy");

// Installed before the test body constructs any proxy and removed after it, so every fake question
// finds system_.
class OSInfoProxyFixture {
 protected:
  OSInfoProxyFixture() { g_system = &system_; }
  ~OSInfoProxyFixture() { g_system = nullptr; }
  FakeSystem system_;
};

// First the faked platform, version and service pack. Then what the proxy should return: the
// release code, the stored version fields, the platform value and GetVersion's result.
struct ReleaseCase {
  const char* release;
  DWORD platformId, major, minor;
  WORD servicePack;
  std::uint32_t code;
  std::uint32_t storedMajor, storedMinor;
  std::uint16_t storedServicePack;
  std::uint32_t platform;
  bool identified;
};

// Lets gtest print the release label for a failing case.
void PrintTo(const ReleaseCase& value, std::ostream* out) { *out << value.release; }

class OSInfoProxyReleaseTest : public OSInfoProxyFixture, public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(OSInfoProxyReleaseTest, DetectsOnceAndAnswersEveryQuery) {
  const ReleaseCase& release = GetParam();
  system_.platformId = release.platformId;
  system_.major = release.major;
  system_.minor = release.minor;
  system_.servicePack = release.servicePack;

  FakeProxy proxy;
  EXPECT_EQ(system_.calls, 0) << "construction asks nothing";
  // Construction asked nothing, so this call runs the detection, and the count after it is the
  // detection's cost.
  EXPECT_EQ(proxy.GetVersionId(), release.code);
  const int detectionCalls = system_.calls;
  EXPECT_EQ(proxy.GetPlatform(), release.platform);
  OSVersion version;
  // Preset to 77 so the checks show that GetVersion writes the fields even when it returns false.
  version.majorVersion = 77;
  EXPECT_EQ(proxy.GetVersion(version), release.identified);
  EXPECT_EQ(version.majorVersion, release.storedMajor);
  EXPECT_EQ(version.minorVersion, release.storedMinor);
  EXPECT_EQ(version.servicePackMajor, release.storedServicePack);
  // Also preset, to show that both outputs are written even when the code is 0.
  std::uint32_t code = 99;
  std::uint32_t platform = 99;
  EXPECT_EQ(proxy.GetVersionIdAndPlatform(&code, &platform), release.code != 0);
  EXPECT_EQ(code, release.code);
  EXPECT_EQ(platform, release.platform);
  // A successful detection is paid for once. A failed one is run again by each of GetVersionId,
  // GetPlatform, GetVersion and GetVersionIdAndPlatform, 4 times in all.
  if (release.code != 0) {
    EXPECT_EQ(system_.calls, detectionCalls) << "a detected release is never asked again";
  } else {
    EXPECT_EQ(system_.calls, 4 * detectionCalls) << "a failed detection is tried again by every query";
  }
  EXPECT_EQ(proxy.IsNTPlatform(), release.platformId == VER_PLATFORM_WIN32_NT);
}

constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS;
constexpr DWORD kNT = VER_PLATFORM_WIN32_NT;

// Stored fields can differ from the faked ones: 98 SE at 4.12 SP1 stores 4.10 SP0, NT 3.51 stores
// 4.0, Server 2003 at 5.2 stores 5.1, 6.4 stores 6.3, and 2000 SP5 stores SP0. Majors 7 and 11
// give code 12 with nothing stored, and platform id 3 gives code 0 with platform 2. The platform
// value is 0 up to Windows 2000 and 1 from XP on.
INSTANTIATE_TEST_SUITE_P(
    Releases, OSInfoProxyReleaseTest,
    ::testing::Values(ReleaseCase{"Windows 95", k9x, 4, 0, 0, 1, 4, 0, 0, 0, true},
                      ReleaseCase{"Windows 98", k9x, 4, 10, 0, 2, 4, 10, 0, 0, true},
                      ReleaseCase{"Windows 98 SE", k9x, 4, 12, 1, 2, 4, 10, 0, 0, true},
                      ReleaseCase{"Windows Me", k9x, 4, 90, 0, 5, 4, 90, 0, 0, true},
                      ReleaseCase{"NT 3.51", kNT, 3, 51, 5, 3, 4, 0, 0, 0, true},
                      ReleaseCase{"NT 4.0 SP6", kNT, 4, 0, 6, 3, 4, 0, 0, 0, true},
                      ReleaseCase{"Windows 2000 SP4", kNT, 5, 0, 4, 4, 5, 0, 4, 0, true},
                      ReleaseCase{"Windows 2000 SP5 beyond the probe", kNT, 5, 0, 5, 4, 5, 0, 0, 0, true},
                      ReleaseCase{"Windows XP SP3", kNT, 5, 1, 3, 6, 5, 1, 3, 1, true},
                      ReleaseCase{"Windows Server 2003 SP2", kNT, 5, 2, 2, 6, 5, 1, 2, 1, true},
                      ReleaseCase{"Windows Vista SP2", kNT, 6, 0, 2, 7, 6, 0, 2, 1, true},
                      ReleaseCase{"Windows 7", kNT, 6, 1, 0, 8, 6, 1, 0, 1, true},
                      ReleaseCase{"Windows 7 SP1", kNT, 6, 1, 1, 8, 6, 1, 1, 1, true},
                      ReleaseCase{"Windows 8", kNT, 6, 2, 0, 9, 6, 2, 0, 1, true},
                      ReleaseCase{"Windows 8.1", kNT, 6, 3, 0, 10, 6, 3, 0, 1, true},
                      ReleaseCase{"a 6.4", kNT, 6, 4, 0, 10, 6, 3, 0, 1, true},
                      ReleaseCase{"Windows 10", kNT, 10, 0, 0, 11, 10, 0, 0, 1, true},
                      ReleaseCase{"major 7", kNT, 7, 0, 0, 12, 0, 0, 0, 1, false},
                      ReleaseCase{"major 11", kNT, 11, 0, 0, 12, 0, 0, 0, 1, false},
                      ReleaseCase{"neither 9x nor NT", 3, 10, 0, 0, 0, 0, 0, 0, 2, false}));

class OSInfoProxyTest : public OSInfoProxyFixture, public ::testing::Test {};

// Platform id 3 makes detection fail, so GetPlatform gives 2. Once the fake reports NT, the next
// query detects 11, and a later change to the major version is never asked about.
TEST_F(OSInfoProxyTest, AFailedDetectionIsRetriedUntilItSucceeds) {
  system_.platformId = 3;
  FakeProxy proxy;
  EXPECT_EQ(proxy.GetPlatform(), 2u);
  system_.platformId = VER_PLATFORM_WIN32_NT;
  EXPECT_EQ(proxy.GetVersionId(), 11u);
  const int calls = system_.calls;
  system_.major = 6;
  EXPECT_EQ(proxy.GetVersionId(), 11u) << "the first success is kept";
  EXPECT_EQ(system_.calls, calls);
}

// Each proxy keeps its own result: the second detects 8 for 6.1 while the first keeps 11, and
// neither asks again.
TEST_F(OSInfoProxyTest, ProxiesDetectIndependently) {
  FakeProxy first;
  EXPECT_EQ(first.GetVersionId(), 11u);
  const int oneDetection = system_.calls;
  system_.major = 6;
  system_.minor = 1;
  FakeProxy second;
  EXPECT_EQ(second.GetVersionId(), 8u);
  const int bothDetections = system_.calls;
  EXPECT_GT(bothDetections, oneDetection) << "the second proxy asked for itself";
  EXPECT_EQ(first.GetVersionId(), 11u);
  EXPECT_EQ(second.GetVersionId(), 8u);
  EXPECT_EQ(system_.calls, bothDetections);
}

// Not cached: each call asks once, so a platform change shows at the next call.
TEST_F(OSInfoProxyTest, IsNTPlatformAsksEveryTime) {
  FakeProxy proxy;
  EXPECT_TRUE(proxy.IsNTPlatform());
  EXPECT_TRUE(proxy.IsNTPlatform());
  EXPECT_EQ(system_.calls, 2);
  system_.platformId = VER_PLATFORM_WIN32_WINDOWS;
  EXPECT_FALSE(proxy.IsNTPlatform());
}

// Runs the queries on many threads at once, all started before the first question is answered; returns each
// thread's code.
std::vector<std::uint32_t> QueryTogether(FakeProxy& proxy, FakeSystem& system, int threads) {
  // The start latch counts every worker, and the fake holds question 1 until all of them have
  // counted down.
  test::Latch started(static_cast<std::size_t>(threads));
  system.firstCallWaitsFor = &started;
  std::vector<std::uint32_t> codes(threads, 99);
  std::vector<std::thread> workers;
  for (int index = 0; index < threads; ++index) {
    // The workers capture codes and the latches by reference; the joins below end them before
    // those go out of scope.
    workers.emplace_back([&, index] {
      started.CountDown();
      codes[index] = proxy.GetVersionId();
      // Only the first asker opens the retry latch, and only once it has its code.
      if (system.retryWaitsFor != nullptr && system.firstAsker == ::GetCurrentThreadId()) {
        system.retryWaitsFor->CountDown();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Cleared so that later questions on this system do not wait on a latch that ends with this
  // call.
  system.firstCallWaitsFor = nullptr;
  return codes;
}

// A reference proxy measures how many questions one detection takes. In each of 20 rounds, 8
// concurrent first queries must all get 7 for Vista SP2 at exactly that cost.
TEST_F(OSInfoProxyTest, ConcurrentFirstQueriesShareOneDetection) {
  test::Watchdog watchdog;
  system_.major = 6;
  system_.minor = 0;
  system_.servicePack = 2;
  FakeProxy reference;
  reference.GetVersionId();
  // exchange reads the count and zeroes it in one step.
  const int oneDetection = system_.calls.exchange(0);

  for (int round = 0; round < 20; ++round) {
    system_.calls = 0;
    FakeProxy proxy;
    const std::vector<std::uint32_t> codes = QueryTogether(proxy, system_, 8);
    EXPECT_EQ(codes, std::vector<std::uint32_t>(8, 7u));
    EXPECT_EQ(system_.calls, oneDetection);
  }
}

// The first detection fails; exactly one of the 8 callers gets 0, the others get 11 from a retry,
// and the proxy keeps 11 afterwards.
TEST_F(OSInfoProxyTest, AFailedConcurrentDetectionPassesTheWorkOn) {
  test::Watchdog watchdog;
  for (int round = 0; round < 20; ++round) {
    system_.calls = 0;
    system_.answerNoUntil = 2;  // the first detection hears no to both platform questions
    // Every query reads the state after the runner returns, so the caller whose detection failed would also get
    // the answer of a retry that succeeded first: the retry waits until that caller has had its answer.
    test::Latch failedCallerAnswered;
    system_.retryWaitsFor = &failedCallerAnswered;
    FakeProxy proxy;
    const std::vector<std::uint32_t> codes = QueryTogether(proxy, system_, 8);
    // Cleared before failedCallerAnswered goes out of scope.
    system_.retryWaitsFor = nullptr;
    int failed = 0;
    for (std::uint32_t code : codes) {
      if (code == 0) {
        ++failed;
      } else {
        EXPECT_EQ(code, 11u);
      }
    }
    EXPECT_EQ(failed, 1) << "only the caller whose detection failed goes without an answer";
    EXPECT_EQ(proxy.GetVersionId(), 11u);
  }
}

// --- The real system, as Wine reports it -------------------------------------------------------------------------

TEST(OSInfoProxyOnThisSystem, AnswersConsistently) {
  // Runs the real API in this process: the code falls within 3 to 12, the platform is NT, and the
  // platform value follows the table, 1 from code 6 up.
  RealProxy proxy;
  const std::uint32_t code = proxy.GetVersionId();
  EXPECT_GE(code, 3u);
  EXPECT_LE(code, 12u);
  EXPECT_TRUE(proxy.IsNTPlatform());
  EXPECT_FALSE(proxy.IsWow64()) << "a 64-bit process";
  std::uint32_t id = 0;
  std::uint32_t platform = 0;
  EXPECT_TRUE(proxy.GetVersionIdAndPlatform(&id, &platform));
  EXPECT_EQ(id, code);
  EXPECT_EQ(platform, code >= 6 ? 1u : 0u);
}

// One probe's answer, unpacked from its exit code by Decode.
struct ProbeAnswer {
  std::uint32_t code, major, minor, servicePack, platform;
  bool identified;
  bool nt;
};

// A Wine version name and what each of the two probe programs should report under it.
struct WineReleaseCase {
  const wchar_t* wineVersion;
  ProbeAnswer withSupportedOs;
  ProbeAnswer withoutSupportedOs;
};

void PrintTo(const WineReleaseCase& value, std::ostream* out) {
  *out << std::string(value.wineVersion, value.wineVersion + std::wcslen(value.wineVersion));
}

// The bit layout is: code in bits 24 to 31, major 16 to 23, minor 8 to 15, service pack 4 to 7,
// platform 2 to 3, identified in bit 1 and NT in bit 0. For example, 0x0B0A0007 gives code 11,
// version 10.0, service pack 0, platform 1, identified and NT.
ProbeAnswer Decode(DWORD exitCode) {
  return ProbeAnswer{exitCode >> 24,        (exitCode >> 16) & 0xFF, (exitCode >> 8) & 0xFF,
                     (exitCode >> 4) & 0xF, (exitCode >> 2) & 3,     (exitCode & 2) != 0,
                     (exitCode & 1) != 0};
}

// Runs a probe program under a Windows release chosen for that program alone; the choice is removed afterwards.
class WineReleaseTest : public ::testing::TestWithParam<WineReleaseCase> {
 protected:
  // Writes the Version value under the program's own AppDefaults key, closes the handle, runs the
  // program, then deletes the key whatever the outcome.
  static ProbeAnswer RunProbe(const std::wstring& program, const wchar_t* wineVersion) {
    const std::wstring path = L"Software\\Wine\\AppDefaults\\" + program;
    Zephrane::UniqueHkey key;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                nullptr),
              ERROR_SUCCESS);
    // The size in bytes includes the terminator: "win10" is 6 wide characters, which is 12 bytes
    // with a 2-byte wchar_t.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(wineVersion) + 1) * sizeof(wchar_t));
    EXPECT_EQ(::RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(wineVersion), bytes),
              ERROR_SUCCESS);
    key.reset();
    const test::ProcessResult result = test::RunDeliverable(program, L"");
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    // Failures are recorded with EXPECT, so the exit code is still decoded after a failed start.
    EXPECT_TRUE(result.started) << "CreateProcessW error " << result.startError;
    EXPECT_TRUE(test::EndedInTime(result));
    return Decode(result.exitCode);
  }

  static void ExpectAnswer(const ProbeAnswer& actual, const ProbeAnswer& expected) {
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.major, expected.major);
    EXPECT_EQ(actual.minor, expected.minor);
    EXPECT_EQ(actual.servicePack, expected.servicePack);
    EXPECT_EQ(actual.platform, expected.platform);
    EXPECT_EQ(actual.identified, expected.identified);
    EXPECT_EQ(actual.nt, expected.nt);
  }
};

// Both probes run under the same Wine version; the traces tell which of the two failed.
TEST_P(WineReleaseTest, TheManifestDecidesWhatTheProgramSees) {
  {
    SCOPED_TRACE("with the supportedOS entries");
    ExpectAnswer(RunProbe(L"osversion_probe.exe", GetParam().wineVersion), GetParam().withSupportedOs);
  }
  {
    SCOPED_TRACE("without the supportedOS entries");
    ExpectAnswer(RunProbe(L"osversion_probe_plain.exe", GetParam().wineVersion), GetParam().withoutSupportedOs);
  }
}

// Every release code that Wine can report (it reports no release outside the table, code 12). Releases before 8.1
// look the same to both programs.
constexpr ProbeAnswer kWin81{10, 6, 3, 0, 1, true, true};
constexpr ProbeAnswer kWin8{9, 6, 2, 0, 1, true, true};
constexpr ProbeAnswer kWin7{8, 6, 1, 1, 1, true, true};
constexpr ProbeAnswer kVista{7, 6, 0, 2, 1, true, true};
constexpr ProbeAnswer kXP{6, 5, 1, 3, 1, true, true};
constexpr ProbeAnswer kServer2003{6, 5, 1, 2, 1, true, true};
constexpr ProbeAnswer k2000{4, 5, 0, 4, 0, true, true};
constexpr ProbeAnswer kNT4{3, 4, 0, 0, 0, true, true};
constexpr ProbeAnswer kMe{5, 4, 90, 0, 0, true, false};
constexpr ProbeAnswer k98{2, 4, 10, 0, 0, true, false};
constexpr ProbeAnswer k95{1, 4, 0, 0, 0, true, false};

// Without the supportedOS entries, win10 and win81 both report as Windows 8 (code 9, 6.2); with
// them, win10 gives code 11 at 10.0 and win81 gives code 10. nt351 reports as NT 4.0, and winxp64
// reports as Server 2003 (code 6, 5.1 SP2).
INSTANTIATE_TEST_SUITE_P(
    WineVersions, WineReleaseTest,
    ::testing::Values(WineReleaseCase{L"win10", {11, 10, 0, 0, 1, true, true}, kWin8},
                      WineReleaseCase{L"win81", kWin81, kWin8}, WineReleaseCase{L"win8", kWin8, kWin8},
                      WineReleaseCase{L"win7", kWin7, kWin7}, WineReleaseCase{L"vista", kVista, kVista},
                      WineReleaseCase{L"winxp", kXP, kXP}, WineReleaseCase{L"winxp64", kServer2003, kServer2003},
                      WineReleaseCase{L"win2003", kServer2003, kServer2003}, WineReleaseCase{L"win2k", k2000, k2000},
                      WineReleaseCase{L"nt40", kNT4, kNT4}, WineReleaseCase{L"nt351", kNT4, kNT4},
                      WineReleaseCase{L"winme", kMe, kMe}, WineReleaseCase{L"win98", k98, k98},
                      WineReleaseCase{L"win95", k95, k95}));

}  // namespace
