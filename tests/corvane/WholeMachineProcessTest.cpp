// The data commands as processes on the whole simulated machine: besides the modules and the platform stand-ins,
// the installed suite (registry keys and OEM file), its subscription manager, the utility library and a system that
// shows Corvane.exe Windows 10, so that every key the program asks for has a value.
#include "tests/corvane/ModuleRunFixture.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/ScopedRegistryValue.h"
#include "tests/harness/SuiteInstallation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using test::ComClass;

constexpr wchar_t kHardwareId[] = L"HW-5F3A-0091-C2D4";
constexpr wchar_t kSoftwareId[] = L"SW-77C2-1E04-9B6A";

class WholeMachineTest : public test::ModuleRunTest {
 protected:
  void SetUp() override {
    // The base fixture's setup runs first; the suite, the library and the registry values are then
    // placed on top of it.
    ModuleRunTest::SetUp();
    test::SuiteInstallation::InstallWholeSuite();
    // The library goes into a "ksutil" subfolder with two key=value lines of settings, and its
    // folder is then stored under ksutil64_install_dir for the program to find.
    ASSERT_TRUE(test::InstallKsUtil(folder_.PathOf(L"ksutil"), std::wstring(L"HardwareId=") + kHardwareId +
                                                                   L"\nSoftwareId=" + kSoftwareId));
    ksutilFolder_.SetString(folder_.PathOf(L"ksutil"));
    // The platform folder holds no library: only the stored folder does.
    platformFolder_.SetString(folder_.Path());
    // WholeRecord's os_type and os_ver values expect this Windows 10 release.
    windowsRelease_.SetString(L"win10");
  }

  // Every value the program asks for on this machine, in the order the record carries them.
  static test::Members WholeRecord() {
    std::map<std::wstring, std::wstring> values = {
        {L"client_id", L"dev-1"},       {L"app_id", test::kModuleRunApplicationId},
        {L"cohort_id", L"7"},           {L"hardware_id", kHardwareId},
        {L"software_id", kSoftwareId},  {L"os_type", L"windows"},
        {L"os_ver", L"10.0.0.64"}};
    // std::map::insert keeps an existing entry, so a suite value with the same key never replaces
    // one of the values above.
    for (const auto& value : test::SuiteInstallation::WholeSuiteValues()) values.insert(value);
    // This array fixes the record's key order. values.at throws for a key with no value, so any
    // key added here needs a value above or in the suite.
    const wchar_t* const keys[] = {L"accnt_id", L"lang_id", L"aff_id", L"client_id", L"app_id", L"product_key",
                                   L"pkg_id", L"flex_pkg_id", L"is_trial", L"expiry_date", L"ext_expiry_date",
                                   L"eula_accept_date", L"segment_id", L"segment_type_id", L"segment_type_config_id",
                                   L"hardware_id", L"software_id", L"os_type", L"os_ver", L"sku", L"is_ipt",
                                   L"installed_date", L"cohort_id"};
    test::Members record;
    for (const wchar_t* key : keys) record.emplace_back(key, values.at(key));
    return record;
  }

  // The record's text as the gathering module writes it: compact, in key order.
  static std::wstring TextOf(const test::Members& record) {
    std::wstring text = L"{";
    for (const auto& member : record) {
      // text.size() is 1 only while just "{" is written, so only the first member lacks a comma;
      // {a:1},{b:2} gives {"a":"1","b":"2"}.
      text += (text.size() > 1 ? L",\"" : L"\"") + member.first + L"\":\"" + member.second + L"\"";
    }
    return text + L"}";
  }

  // The errors the gathering module wrote, as "source:line".
  static std::vector<std::wstring> GatheringErrors() {
    std::vector<std::wstring> errors;
    // Only Harvelt.dll records whose level name is "Error" count, listed in log order, e.g.
    // "HarveltImpl:513".
    for (const test::FileLogRecord& record : RecordsOf(L"Harvelt.dll")) {
      if (record.levelName == L"Error") errors.push_back(record.sourceFile + L":" + std::to_wstring(record.line));
    }
    return errors;
  }

  test::SuiteInstallation suite_;
  test::ScopedComStandIn subMgr_{ComClass::SubscriptionManager, folder_,
                                 test::SuiteInstallation::WholeSuiteSubMgrSettings()};
  // The library's folder and the platform folder sit under the same key. The platform folder holds
  // no library, so the library is found only through the first value.
  test::ScopedRegistryValue ksutilFolder_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Platform",
                                          L"ksutil64_install_dir"};
  test::ScopedRegistryValue platformFolder_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Platform",
                                            L"CommonFiles Dir64"};
  // The release Wine shows Corvane.exe, whose manifest names Windows 10.
  test::ScopedRegistryValue windowsRelease_{HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Corvane.exe",
                                            L"Version"};
};

// Gathering must store the full record, log no error and ask the subscription manager once, for
// application "Oskel". Sending must then send that stored text unchanged.
TEST_F(WholeMachineTest, StoredRecordHoldsEveryKeyAndTheSameTextIsSent) {
  const std::wstring expected = TextOf(WholeRecord());

  Run(L"/gatherdatatoreg CorvaneModules.xml");
  EXPECT_EQ(test::GatheredData(), expected);
  EXPECT_TRUE(GatheringErrors().empty());
  ASSERT_EQ(subMgr_.Calls(L"GetSubscriptionManager").size(), 1u);
  EXPECT_EQ(test::TraceArguments(subMgr_.Calls(L"GetSubscriptionManager")[0].arguments).at(L"applicationCode"),
            L"Oskel");

  Run(L"/setenrollmentdata");
  const auto enrollments = Enrollments();
  // Enrollments accumulate across both runs, so index 1 is the one from the send command.
  ASSERT_EQ(enrollments.size(), 2u) << "one per run";
  EXPECT_EQ(enrollments[1].at(L"record"), expected) << "nothing to purge: the record goes out as stored";
  EXPECT_EQ(enrollments[1].at(L"record"), test::GatheredData());
}

TEST_F(WholeMachineTest, SubscriptionManagerFillingA16BitStatusIsStillRead) {
  // "I2" makes the subscription manager fill its status as a 16-bit value; the record must still
  // come out whole.
  subMgr_.SetSettings(test::SuiteInstallation::WholeSuiteSubMgrSettings("I2"));
  Run(L"/setenrollmentdata");
  ASSERT_EQ(Enrollments().size(), 1u);
  EXPECT_EQ(test::MembersOf(Enrollments()[0].at(L"record")), WholeRecord());
}

TEST_F(WholeMachineTest, WithoutAnEligibleApplicationTheSubscriptionKeysStayEmpty) {
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo\\Oskel");
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo\\Oskel");
  test::SuiteInstallation::SetString(L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo\\Pelgrin", L"Version",
                                     L"1.0");
  Run(L"/setenrollmentdata");

  // Only the EULA date of the subscription source's keys is gathered.
  std::map<std::wstring, std::wstring> subscriptionKeys;
  for (const auto& value : test::SuiteInstallation::WholeSuiteValues()) subscriptionKeys.insert(value);
  test::Members expected;
  for (const auto& member : WholeRecord()) {
    // Every suite key except eula_accept_date is expected empty; the values outside the suite keep
    // theirs.
    const bool emptied = subscriptionKeys.count(member.first) != 0 && member.first != L"eula_accept_date";
    expected.emplace_back(member.first, emptied ? L"" : member.second);
  }
  EXPECT_EQ(test::MembersOf(BuiltRecord()), expected);
  EXPECT_EQ(GatheringErrors(), std::vector<std::wstring>{L"HarveltImpl:513"});
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 513,
              L"Failed to get random installed app to do querys against SubMgr with");
  EXPECT_TRUE(subMgr_.Trace().empty()) << "the subscription manager is not created";
  ASSERT_EQ(Enrollments().size(), 1u);
  test::Members sent;
  // The sent record is the built one with every empty value removed, in the same order.
  for (const auto& member : expected) {
    if (!member.second.empty()) sent.push_back(member);
  }
  EXPECT_EQ(test::MembersOf(Enrollments()[0].at(L"record")), sent) << "the empty values are purged";
}

TEST_F(WholeMachineTest, WithoutThePlatformObjectsAndTheUtilityLibraryTheirKeysStayEmpty) {
  // Removing the library's folder value and both platform classes empties client_id, cohort_id,
  // hardware_id and software_id.
  ksutilFolder_.Remove();
  test::ScopedUnregistration noClient(ComClass::PlatformClient);
  test::ScopedUnregistration noCache(ComClass::PlatformCache);
  Run(L"/setenrollmentdata");

  test::Members expected = WholeRecord();
  for (auto& member : expected) {
    if (member.first == L"client_id" || member.first == L"cohort_id" || member.first == L"hardware_id" ||
        member.first == L"software_id") {
      member.second.clear();
    }
  }
  EXPECT_EQ(test::MembersOf(BuiltRecord()), expected);
  EXPECT_EQ(GatheringErrors(),
            (std::vector<std::wstring>{L"HarveltImpl:569", L"HarveltImpl:599", L"GetCohortData:22"}));
  // 126 is ERROR_MOD_NOT_FOUND and 0x80040154 is REGDB_E_CLASSNOTREG, the codes for a library and
  // classes that cannot be found.
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 569, L"Failed to initialize KsUtil, error 126");
  ExpectError(L"Harvelt.dll", L"HarveltImpl", 599, L"Failed to initialize YsselClientAPI, error code: 0x80040154");
  ExpectError(L"Harvelt.dll", L"GetCohortData", 22,
              L"Failed to initialize YsselGenericCacheObjectAPI, error code: 0x80040154");
  // The unregistered platform client also makes the send fail, and the relaying module logs that
  // with the same HRESULT.
  ExpectError(L"Corvaner.dll", L"CorvanerImpl", 33, L"Failed setEnrollmentData.Execute() with result 0x80040154");
}

}  // namespace
