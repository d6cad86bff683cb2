/*
 * Checks how CETWConfigurationListener applies DWORD "Enable" and "Severity" registry overrides to
 * a CETWLogging logger. The fixture initializes the logger under group "Grp" with a trace API that
 * never delivers anything, and points the listener's provider key at a scratch key. ReadOverrides
 * applies one key's values, while OnEnable takes ETW's settings and then the overrides of the
 * provider key, the group subkey and the etwlogging_tests subkey, the most specific value winning.
 * Severity is clamped into 1 to 6. BuiltInProviderKeyTest shows that Initialize itself reads
 * overrides below its fixed HKLM path.
 */
#include "support/etwlogging/CETWConfigurationListener.h"

#include "support/etwlogging/CETWLogging.h"
#include "support/etwlogging/ETWAppProperties.h"
#include "tests/harness/RegistryScratchKey.h"
#include "tests/harness/ScopedRegistryPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using ETWLogging::CETWConfigurationListener;
using ETWLogging::CETWLogging;
using ETWLogging::internal::ETWAppProperties;

// Group name given to Initialize; the group subkey in TheMostSpecificKeyWins must have this name.
constexpr wchar_t kGroup[] = L"Grp";

// Registration succeeds and nothing is ever delivered.
class SilentTraceAPI : public ETWLogging::ETWTraceAPI {
 public:
  // A nonzero handle lets Initialize treat registration as successful.
  ULONG RegisterTraceGuidsW(WMIDPREQUEST, void*, const GUID*, ULONG, TRACE_GUID_REGISTRATION*, const wchar_t*,
                            const wchar_t*, TRACEHANDLE* handle) override {
    *handle = 1;
    return ERROR_SUCCESS;
  }
  ULONG UnregisterTraceGuids(TRACEHANDLE) override { return ERROR_SUCCESS; }
  ULONG TraceEvent(TRACEHANDLE, EVENT_TRACE_HEADER*) override { return ERROR_SUCCESS; }
};

// The overrides of a provider key of the test's own: the listener is given properties that point there.
class CETWConfigurationListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After this the logger is enabled with severity 3, the baseline the missing-key test expects.
    ASSERT_EQ(logger_.Initialize(kGroup, nullptr, nullptr, nullptr), 0u);
    properties_.rootKey = scratch_.Root();
    properties_.providerKeyPath = scratch_.Path();
  }

  void SetDword(const std::wstring& relative, const wchar_t* name, DWORD value) {
    // An empty relative path means the scratch key itself.
    const std::wstring path = relative.empty() ? scratch_.Path() : scratch_.PathOf(relative);
    ASSERT_EQ(::RegSetKeyValueW(scratch_.Root(), path.c_str(), name, REG_DWORD, &value, sizeof(value)),
              ERROR_SUCCESS);
  }

  // Members are built in declaration order, so trace_ exists before logger_ takes its address.
  test::RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"EtwListener"};
  SilentTraceAPI trace_;
  CETWLogging logger_{&trace_};
  ETWAppProperties properties_;
};

// An empty optional means that value is not written to the key at all.
struct OverrideCase {
  const char* name;
  std::optional<DWORD> enable;
  std::optional<DWORD> severity;
  bool enabledAfter;
  std::uint32_t severityAfter;
};

class ReadOverridesTest : public CETWConfigurationListenerTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(ReadOverridesTest, AppliesTheValuesThatArePresent) {
  if (GetParam().enable) SetDword(L"", L"Enable", *GetParam().enable);
  if (GetParam().severity) SetDword(L"", L"Severity", *GetParam().severity);
  // Each case starts from enabled and severity 3, so the expected fields show only what the
  // overrides changed.
  logger_.SetEnabled(true);
  logger_.SetSeverity(3);

  CETWConfigurationListener listener(properties_, &logger_);
  listener.ReadOverrides(scratch_.Root(), scratch_.Path());
  EXPECT_EQ(logger_.IsEnabled(), GetParam().enabledAfter);
  EXPECT_EQ(logger_.GetSeverity(), GetParam().severityAfter);
}

// Any nonzero Enable enables. Severity 0 becomes 1 and 9 becomes 6, so values are clamped into 1
// to 6.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadOverridesTest,
    ::testing::Values(OverrideCase{"None", std::nullopt, std::nullopt, true, 3},
                      OverrideCase{"EnableZero", 0, std::nullopt, false, 3},
                      OverrideCase{"EnableNonZero", 7, std::nullopt, true, 3},
                      OverrideCase{"SeverityZero", std::nullopt, 0, true, 1},
                      OverrideCase{"SeverityNine", std::nullopt, 9, true, 6},
                      OverrideCase{"Both", 0, 5, false, 5}),
    [](const ::testing::TestParamInfo<OverrideCase>& info) { return std::string(info.param.name); });

// A REG_SZ "0" under Enable is ignored, since only a DWORD counts, and reading a subkey that does
// not exist is not an error.
TEST_F(CETWConfigurationListenerTest, AMissingKeyOrAValueOfAnotherTypeChangesNothing) {
  const wchar_t text[] = L"0";
  ASSERT_EQ(::RegSetKeyValueW(scratch_.Root(), scratch_.Path().c_str(), L"Enable", REG_SZ, text, sizeof(text)),
            ERROR_SUCCESS);
  CETWConfigurationListener listener(properties_, &logger_);
  listener.ReadOverrides(scratch_.Root(), scratch_.Path());
  listener.ReadOverrides(scratch_.Root(), scratch_.PathOf(L"Missing"));
  EXPECT_TRUE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 3u);
}

// The provider key gives Enable 1 and Severity 2, the group key Severity 4, and the component key
// Enable 0. Each setting takes its most specific value, so the result is disabled with severity 4,
// and the 5 passed to OnEnable is overridden.
TEST_F(CETWConfigurationListenerTest, TheMostSpecificKeyWins) {
  SetDword(L"", L"Enable", 1);
  SetDword(L"", L"Severity", 2);
  scratch_.Make(kGroup);
  SetDword(kGroup, L"Severity", 4);
  scratch_.Make(L"Grp\\etwlogging_tests");
  SetDword(L"Grp\\etwlogging_tests", L"Enable", 0);

  CETWConfigurationListener listener(properties_, &logger_);
  listener.OnEnable(true, 5, 0);
  EXPECT_FALSE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 4u);
}

// Without overrides OnEnable applies ETW's settings as given. Once Enable=1 is present, it
// re-enables the logger while the severity still comes from the call.
TEST_F(CETWConfigurationListenerTest, AnEnableOverrideUndoesADisable) {
  CETWConfigurationListener listener(properties_, &logger_);
  listener.OnEnable(false, 5, 0);
  EXPECT_FALSE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 5u);

  SetDword(L"", L"Enable", 1);
  listener.OnEnable(false, 2, 0);
  EXPECT_TRUE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 2u);
}

// With no logger attached, both calls leave logger_ at its baseline. SetLogger refuses null and
// accepts only the first logger, refusing even the same one a second time.
TEST_F(CETWConfigurationListenerTest, WorksOnlyWithOneLogger) {
  SetDword(L"", L"Enable", 0);
  CETWConfigurationListener listener(properties_, nullptr);
  listener.OnEnable(true, 6, 0);
  listener.ReadOverrides(scratch_.Root(), scratch_.Path());
  EXPECT_TRUE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 3u);

  EXPECT_FALSE(listener.SetLogger(nullptr));
  EXPECT_TRUE(listener.SetLogger(&logger_));
  EXPECT_FALSE(listener.SetLogger(&logger_));

  HKEY root = nullptr;
  std::wstring path;
  listener.GetProviderKey(root, path);
  EXPECT_EQ(root, scratch_.Root());
  EXPECT_EQ(path, scratch_.Path());
}

// The built-in configuration reads its overrides below HKLM "SOFTWARE\Kestrane\Logging\Provider".
class BuiltInProviderKeyTest : public ::testing::Test {
 protected:
  // A group named by process id keeps concurrent test runs from sharing one HKLM key.
  const std::wstring group_ = L"CorvaneEtwTest-" + std::to_wstring(::GetCurrentProcessId());
  test::ScopedRegistryPath provider_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Logging\\Provider\\" + group_};
  SilentTraceAPI trace_;
};

TEST_F(BuiltInProviderKeyTest, InitializeAppliesTheGroupAndComponentOverrides) {
  provider_.SetDword(L"", L"Severity", 5);
  provider_.SetDword(L"etwlogging_tests", L"Severity", 1);
  CETWLogging logger(&trace_);
  ASSERT_EQ(logger.Initialize(group_.c_str(), nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetSeverity(), 1u);

  provider_.SetDword(L"", L"Enable", 0);
  CETWLogging other(&trace_);
  // With kernel32's handle the etwlogging_tests subkey no longer applies: only the group's
  // Severity 5 and Enable 0 take effect.
  ASSERT_EQ(other.Initialize(group_.c_str(), ::GetModuleHandleW(L"kernel32.dll"), nullptr, nullptr), 0u);
  EXPECT_FALSE(other.IsEnabled());
  EXPECT_EQ(other.GetSeverity(), 5u);
}

}  // namespace
