#include "common/DataKeys.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/ScopedRegistryValue.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/SuiteInstallation.h"
#include "tests/harvelt/OpenHarvelt.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using test::LoggedRecord;

// Source name carried by every expected log record; the function names and logged positions in the
// records must match what the module writes.
constexpr wchar_t kSource[] = L"HarveltImpl";

// The machine identifiers through the stand-in utility library, found where the registry says the platform keeps
// it. Runs under the ksutil_platform lock.
class MachineIdTest : public test::RecordingTest {
 protected:
  void Install(const std::wstring& settings, const std::wstring& missingExport = std::wstring()) {
    ASSERT_TRUE(test::InstallKsUtil(scratch_.PathOf(L"ksutil"), settings, missingExport));
    storedFolder_.SetString(scratch_.PathOf(L"ksutil"));
  }

  // Declared before the registry values and the module, so it is destroyed after them.
  test::ScratchFolder scratch_{L"machine_id"};
  test::ScopedRegistryValue storedFolder_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Platform",
                                          L"ksutil64_install_dir"};
  test::ScopedRegistryValue platformFolder_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Platform",
                                            L"CommonFiles Dir64"};
  test::OpenHarvelt module_;
};

TEST_F(MachineIdTest, IdentifiersComeFromTheUtilityLibraryOrAreEmpty) {
  // Expected when the export is missing; it differs from the failing-library record only in its
  // error number.
  const LoggedRecord notCalled = {4, kSource, L"Corvane::HarveltImpl::getMachineID", 564,
                                  L"Unable to get machine ID, error  1626"};
  const struct {
    const char* name;
    std::optional<std::wstring> settings;  // nothing: no library anywhere
    const wchar_t* missingExport;
    const wchar_t* hardwareId;
    const wchar_t* softwareId;
    std::vector<LoggedRecord> records;
  } cases[] = {
      {"the library answers", std::wstring(L"HardwareId=HW-0001\nSoftwareId=SW-0002"), L"", L"HW-0001", L"SW-0002",
       {}},
      {"the library fails", std::wstring(L"HardwareId=HW-0001\nFail.KsGetMachineID=5"), L"", L"", L"",
       {{4, kSource, L"Corvane::HarveltImpl::getMachineID", 564, L"Unable to get machine ID, error  5"}}},
      {"the export is missing", std::wstring(L"HardwareId=HW-0001"), L"KsGetMachineID", L"", L"", {notCalled}},
      {"no library", std::nullopt, L"", L"", L"",
       {{4, kSource, L"Corvane::HarveltImpl::getMachineID", 569, L"Failed to initialize KsUtil, error 126"}}},
  };
  for (const auto& libraryCase : cases) {
    SCOPED_TRACE(libraryCase.name);
    test::TestLog().Clear();
    // Removing the stored folder in every case lets the "no library" case fall back to the
    // platform folder, which holds no library.
    storedFolder_.Remove();
    // The platform folder named by the registry exists but holds no library.
    platformFolder_.SetString(scratch_.Path());
    if (libraryCase.settings) Install(*libraryCase.settings, libraryCase.missingExport);
    // Presetting both identifiers shows that every failure overwrites them with empty strings
    // instead of leaving the old values.
    module_.Data()[Corvane::kHardwareIdKey] = L"stale";
    module_.Data()[Corvane::kSoftwareIdKey] = L"stale";

    module_.getMachineID();
    EXPECT_EQ(module_.Data()[Corvane::kHardwareIdKey], libraryCase.hardwareId);
    EXPECT_EQ(module_.Data()[Corvane::kSoftwareIdKey], libraryCase.softwareId);
    test::ExpectRecords(libraryCase.records);
    // The library must no longer be loaded once getMachineID returns, in the failing cases as
    // well.
    EXPECT_EQ(::GetModuleHandleW(scratch_.PathOf(L"ksutil\\KsUtil.dll").c_str()), nullptr)
        << "the library is freed within the call";
  }
}

// The EULA date at its fixed place.
class EulaDateTest : public test::RecordingTest {
 protected:
  test::SuiteInstallation suite_;
  test::OpenHarvelt module_;
};

TEST_F(EulaDateTest, DateIsStoredWhenItCanBeReadEvenEmpty) {
  // The trailing backslash belongs to the key text because the "no key" record quotes it exactly.
  const std::wstring key = L"Software\\Kestrane\\OemInfo\\Activation\\OneClick\\QueryParams\\";
  const LoggedRecord notRead = {4, kSource, L"Corvane::HarveltImpl::getSubscriptionEULADate", 581,
                                L"Failed to open/query EULA date registry."};
  const struct {
    const char* name;
    std::optional<std::wstring> stored;  // nothing: the key without the value
    bool keyExists;
    const wchar_t* expected;
    std::vector<LoggedRecord> records;
  } cases[] = {
      {"a date", std::wstring(L"2024-02-29"), true, L"2024-02-29", {}},
      {"empty", std::wstring(), true, L"", {}},
      {"no value", std::nullopt, true, L"untouched",
       {{4, kSource, L"Corvane::HarveltImpl::getSZRegKeyValue", 627, L"Failed to query key registry value from EulaDt"},
        notRead}},
      {"no key", std::nullopt, false, L"untouched",
       {{4, kSource, L"Corvane::HarveltImpl::getSZRegKeyValue", 632, L"Failed to open key registry for " + key},
        notRead}},
  };
  for (const auto& dateCase : cases) {
    SCOPED_TRACE(dateCase.name);
    test::TestLog().Clear();
    test::SuiteInstallation::Remove();
    // A dummy DWORD creates the key without EulaDt, which separates the "no value" case from the
    // "no key" case.
    if (dateCase.keyExists) test::SuiteInstallation::SetDword(key, L"other", 1);
    if (dateCase.stored) test::SuiteInstallation::SetString(key, L"EulaDt", *dateCase.stored);
    // "untouched" is also the expected value when reading fails, so the test proves nothing is
    // written then, while an empty stored string is still written.
    module_.Data()[Corvane::kEulaAcceptDateKey] = L"untouched";
    module_.getSubscriptionEULADate();
    EXPECT_EQ(module_.Data()[Corvane::kEulaAcceptDateKey], dateCase.expected);
    test::ExpectRecords(dateCase.records);
  }
}

TEST(OSDataTest, ReleaseOfThisSystemAndTheTypeWindows) {
  test::OpenHarvelt module;
  module.gatherOSData();
  EXPECT_EQ(module.Data()[Corvane::kOsTypeKey], L"windows");
  // The test program declares no supported releases: the system shows it Windows 7 or later as 6.x.
  const std::wstring version = module.Data()[Corvane::kOsVersionKey];
  // rfind starting at position 0 matches only at the beginning, so this is a prefix test; the
  // failure message copies each wide character into a narrow string.
  EXPECT_EQ(version.rfind(L"6.", 0), 0u) << std::string(version.begin(), version.end());
  // The suffix follows the platform code, which the real-system test expects to be 1, giving
  // ".64".
  EXPECT_EQ(version.substr(version.size() - 3), L".64");
}

}  // namespace
