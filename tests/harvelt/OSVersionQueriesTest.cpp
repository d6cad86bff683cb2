/*
 * Tests the OS version facade templates with a fake API that answers each version question from a
 * global release description. A case table maps releases to the code, platform and formatted text
 * the facade must give. Further tests check what failed detection leaves in the outputs, that
 * nothing is remembered between queries, and that the real API identifies the running system.
 */
#include "harvelt/OSVersionQueries.h"
#include "tests/harness/VersionQuestions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The release the fake API describes; the facade makes its API object itself.
test::ReleaseFacts g_system;

// Answers each yes/no question of the facade from g_system.
class FakeOSVersionAPI {
 public:
  // The facade constructs FakeOSVersionAPI itself, so the fake reads g_system instead of member
  // state; each test sets g_system before querying.
  bool VerifyVersionInfo(OSVERSIONINFOEXW* info, std::uint32_t typeMask, std::uint64_t conditionMask) {
    return test::AnswerVersionQuestion(g_system, *info, typeMask, conditionMask);
  }
};

// A sentinel that no case expects, so an untouched output can be told apart from one written as 0.
constexpr std::uint32_t kUnset = 77;

TEST(OSVersionQueriesTest, ReleasesAsTheGatheredVersionText) {
  const struct {
    const char* name;
    test::ReleaseFacts system;
    bool identified;
    std::uint32_t code;
    std::uint32_t platform;
    const wchar_t* text;  // "os_ver" when identified
  } cases[] = {
      {"Windows 10 and 11", {VER_PLATFORM_WIN32_NT, 10, 0, 0}, true, 11, 1, L"10.0.0.64"},
      {"Windows 8.1", {VER_PLATFORM_WIN32_NT, 6, 3, 0}, true, 10, 1, L"6.3.0.64"},
      {"Windows 7 with service pack 1", {VER_PLATFORM_WIN32_NT, 6, 1, 1}, true, 8, 1, L"6.1.1.64"},
      {"Windows XP with service pack 3", {VER_PLATFORM_WIN32_NT, 5, 1, 3}, true, 6, 1, L"5.1.3.64"},
      {"Windows 2000 with service pack 4", {VER_PLATFORM_WIN32_NT, 5, 0, 4}, true, 4, 0, L"5.0.4.32"},
      {"Windows 98", {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0}, true, 2, 0, L"4.10.0.32"},
      {"an NT release of major version 11", {VER_PLATFORM_WIN32_NT, 11, 0, 0}, false, 0, 1, nullptr},
  };
  for (const auto& release : cases) {
    SCOPED_TRACE(release.name);
    g_system = release.system;
    std::uint32_t code = kUnset;
    std::uint32_t platform = kUnset;
    EXPECT_EQ(Corvane::QueryOSType<FakeOSVersionAPI>(code, platform), release.identified);
    EXPECT_EQ(code, release.code);
    EXPECT_EQ(platform, release.platform);

    Zephrane::OSVersion version;
    version.majorVersion = kUnset;
    code = platform = kUnset;
    EXPECT_EQ(Corvane::QueryOSVersion<FakeOSVersionAPI>(version, code, platform), release.identified);
    EXPECT_EQ(code, release.code);
    EXPECT_EQ(platform, release.platform);
    if (release.identified) {
      EXPECT_EQ(Corvane::formatOSVersion(version, platform), release.text);
    } else {
      // An NT release that is not recognised still writes code 0 and platform 1, but it zeroes
      // every version field and overwrites the sentinel major version.
      EXPECT_EQ(version.majorVersion, 0u);
      EXPECT_EQ(version.minorVersion, 0u);
      EXPECT_EQ(version.servicePackMajor, 0u);
    }
  }
}

TEST(OSVersionQueriesTest, UndetectedSystemLeavesTheCodesUntouchedAndTheVersionZero) {
  // Win32s is none of the detected platforms: unlike the unknown NT release, both codes keep the
  // sentinel.
  g_system = {VER_PLATFORM_WIN32s, 3, 1, 0};
  std::uint32_t code = kUnset;
  std::uint32_t platform = kUnset;
  EXPECT_FALSE(Corvane::QueryOSType<FakeOSVersionAPI>(code, platform));
  EXPECT_EQ(code, kUnset);
  EXPECT_EQ(platform, kUnset);

  Zephrane::OSVersion version;
  version.majorVersion = kUnset;
  EXPECT_FALSE(Corvane::QueryOSVersion<FakeOSVersionAPI>(version, code, platform));
  EXPECT_EQ(version.majorVersion, 0u);
  EXPECT_EQ(code, kUnset);
  EXPECT_EQ(platform, kUnset);
}

TEST(OSVersionQueriesTest, EveryQueryDetectsAfresh) {
  g_system = {VER_PLATFORM_WIN32_NT, 10, 0, 0};
  std::uint32_t code = 0;
  std::uint32_t platform = 0;
  ASSERT_TRUE(Corvane::QueryOSType<FakeOSVersionAPI>(code, platform));
  EXPECT_EQ(code, 11u);

  // Changing g_system between calls must change the answer, which would fail if the facade kept an
  // earlier result.
  g_system = {VER_PLATFORM_WIN32_NT, 6, 1, 1};
  ASSERT_TRUE(Corvane::QueryOSType<FakeOSVersionAPI>(code, platform));
  EXPECT_EQ(code, 8u) << "a release change is seen by the next query";
}

TEST(OSVersionQueriesTest, TheRealSystemIsIdentified) {
  Zephrane::OSVersion version;
  std::uint32_t code = 0;
  std::uint32_t platform = 0;
  // Without a template argument the facade uses the real system API; only loose bounds are checked
  // because the host release varies.
  ASSERT_TRUE(Corvane::QueryOSVersion(version, code, platform));
  EXPECT_NE(code, 0u);
  EXPECT_EQ(platform, 1u);
  EXPECT_GE(version.majorVersion, 6u);
}

}  // namespace
