/*
 * Tests gatherSubscriptionData against a scripted fake subscription manager registered as a COM
 * server, together with an installed suite written to the registry. The fixture installs two
 * eligible applications, the in-product-transaction flag, a EULA date, an empty culture and SKU
 * data, and scripts an answer for every property. It also presets every key the source may write,
 * so each test sees which keys changed. Tests vary the script or the installation and compare the
 * written values, the application code and properties the fake was asked for, and the log records;
 * teardown checks that every COM reference was released.
 */
#include "tests/harness/SuiteInstallation.h"
#include "tests/harvelt/FakeSubMgrServer.h"
#include "tests/harvelt/OpenHarvelt.h"
#include "tests/moduleshared/ExpectRecords.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using test::LoggedRecord;
using test::SubMgrProperty;
using test::SuiteInstallation;
using Values = std::map<std::wstring, std::wstring>;

constexpr wchar_t kSource[] = L"HarveltImpl";
constexpr wchar_t kGather[] = L"Corvane::HarveltImpl::gatherSubscriptionData";
constexpr wchar_t kApplicationInfoKey[] = L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo\\";
// A value that no source result uses, so a key still holding it was not written.
constexpr wchar_t kPreset[] = L"preset";

// The keys the source may write, each preset so that a test sees which ones it wrote.
const wchar_t* const kSubscriptionKeys[] = {
    L"is_ipt",   L"eula_accept_date", L"sku",       L"is_trial",        L"pkg_id",
    L"flex_pkg_id", L"expiry_date",   L"ext_expiry_date", L"product_key", L"accnt_id",
    L"segment_id",  L"segment_type_id", L"segment_type_config_id", L"installed_date", L"lang_id",
    L"aff_id"};

// The properties the manager is asked for, in their order, with what the fake answers and the data key each feeds.
struct PropertyRow {
  const wchar_t* property;
  const wchar_t* dataKey;
  const wchar_t* answer;
  // The logged position the module's record carries when this property cannot be read; each
  // property has its own.
  std::uint32_t failureLine;
};
// The order is the order in which the fake must be asked; index 11 (applang) is what the culture
// tests remove or place records around.
const PropertyRow kPropertyRows[] = {
    {L"trial", L"is_trial", L"true", 400},
    {L"package_id", L"pkg_id", L"PKG-1", 407},
    {L"flex_pkg_id", L"flex_pkg_id", L"FLEX-2", 414},
    {L"expiry_dt", L"expiry_date", L"2025-12-31", 421},
    {L"extended_expiry_dt", L"ext_expiry_date", L"2026-01-30", 428},
    {L"product_key", L"product_key", L"AAAA-BBBB", 441},
    {L"accnt_id", L"accnt_id", L"ACC-7", 448},
    {L"segmentid", L"segment_id", L"S1", 453},
    {L"segmenttypeid", L"segment_type_id", L"ST2", 458},
    {L"segmenttypeconfigid", L"segment_type_config_id", L"STC3", 463},
    {L"installed", L"installed_date", L"2024-03-01", 469},
    {L"applang", L"lang_id", L"fr-FR", 478},
    {L"affid", L"aff_id", L"AFF-9", 484},
};

LoggedRecord gatherRecord(std::uint32_t level, std::uint32_t line, const std::wstring& text) {
  return {level, kSource, kGather, line, text};
}

LoggedRecord langIdRecord(const std::wstring& culture) {
  // Logged at level 1 whenever the culture is looked up, carrying the culture that was read, even
  // when it is empty.
  return {1, kSource, L"Corvane::HarveltImpl::getCultureFromRegistry", 343, L"LangID: " + culture};
}

// The suite installed with one eligible application, its flag, EULA date, SKU and an empty culture; the subscription
// manager answering every property.
class SubscriptionDataTest : public test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // Both applications are installed; the tests expect only Oskel's code to be passed to the
    // manager.
    for (const wchar_t* key : {L"Velic", L"Oskel"}) {
      SuiteInstallation::SetDword(kApplicationInfoKey + std::wstring(key), L"Installed", 1);
    }
    SuiteInstallation::SetDword(L"Software\\Kestrane\\Velic\\Settings\\InProductTransaction\\", L"enable", 1);
    SuiteInstallation::SetString(L"Software\\Kestrane\\OemInfo\\Activation\\OneClick\\QueryParams\\", L"EulaDt",
                                 L"2024-02-29");
    // An empty culture makes the source ask the manager for applang.
    SetCulture(L"");
    SuiteInstallation::SetString(L"Software\\Kestrane\\Tovrin\\OEM\\", L"buildkey", L"KB1");
    SuiteInstallation::SetString(L"Software\\Kestrane\\Velic\\AppInfo\\Substitute\\", L"lcid", L"1033");
    SuiteInstallation::SetString(L"Software\\Kestrane\\OemInfo\\substitute\\", L"terms", L"T");
    // Together with the buildkey, lcid and terms values above, this OEM file supplies the SKU-PRO
    // that Everything expects.
    SuiteInstallation::WriteOemFile(L"Tovrin", L"KB1", "[1033_terms_T]\r\nsku=SKU-PRO\r\n");
    for (const PropertyRow& row : kPropertyRows) script_.properties[row.property] = SubMgrProperty{row.answer};
    for (const wchar_t* key : kSubscriptionKeys) module_.Data()[key] = kPreset;
  }

  void TearDown() override {
    // The counts of live objects and class object references must both reach zero; a reference
    // kept by the module shows up here.
    EXPECT_EQ(script_.liveObjects, 0) << "every COM object is released";
    if (server_) {
      EXPECT_EQ(server_->classObjectReferences(), 0);
    }
  }

  static void SetCulture(const std::wstring& culture) {
    SuiteInstallation::SetString(L"SOFTWARE\\Kestrane\\Velic\\AppInfo\\Substitute\\QueryParams\\", L"culture",
                                 culture);
  }

  void Serve() { server_ = std::make_unique<test::RegisteredSubMgrFactory>(script_); }

  // The values of the keys the source may write.
  Values Written() {
    Values values;
    for (const wchar_t* key : kSubscriptionKeys) values[key] = module_.Data()[key];
    return values;
  }

  // Every value as the fake and the installed suite answer them.
  static Values Everything() {
    Values values = {{L"is_ipt", L"true"}, {L"eula_accept_date", L"2024-02-29"}, {L"sku", L"SKU-PRO"}};
    for (const PropertyRow& row : kPropertyRows) values[row.dataKey] = row.answer;
    return values;
  }

  static std::vector<std::wstring> AllPropertiesInOrder() {
    std::vector<std::wstring> names;
    for (const PropertyRow& row : kPropertyRows) names.push_back(row.property);
    return names;
  }

  SuiteInstallation suite_;
  test::ComApartment apartment_;
  test::SubMgrScript script_;
  // Built from script_ and declared after it and after apartment_, so it is destroyed before both.
  std::unique_ptr<test::RegisteredSubMgrFactory> server_;
  test::OpenHarvelt module_;
};

TEST_F(SubscriptionDataTest, ReadsEveryPropertyOfTheSelectedApplicationInOrder) {
  Serve();
  module_.gatherSubscriptionData();
  EXPECT_EQ(Written(), Everything());
  EXPECT_EQ(script_.askedCodes, std::vector<std::wstring>{L"Oskel"});
  // The reserved argument passed to the manager must be 0.
  EXPECT_EQ(script_.reservedArguments, std::vector<LONG>{0});
  EXPECT_EQ(script_.askedProperties, AllPropertiesInOrder()) << "the culture is empty: \"applang\" is asked";
  test::ExpectRecords({langIdRecord(L"")});
}

TEST_F(SubscriptionDataTest, CultureFromTheRegistryTakesThePlaceOfTheLanguageProperty) {
  SetCulture(L"de-DE");
  Serve();
  module_.gatherSubscriptionData();
  Values expected = Everything();
  expected[L"lang_id"] = L"de-DE";
  EXPECT_EQ(Written(), expected);
  std::vector<std::wstring> asked = AllPropertiesInOrder();
  // Index 11 is applang, the property that the registry culture replaces.
  asked.erase(asked.begin() + 11);
  EXPECT_EQ(script_.askedProperties, asked);
  // The extra level 1 record shows that the language came from the registry.
  test::ExpectRecords({langIdRecord(L"de-DE"), gatherRecord(1, 475, L"Got Value from registry. ")});
}

TEST_F(SubscriptionDataTest, PropertyThatCannotBeReadIsEmptiedAloneAndTrialBecomesFalse) {
  for (const PropertyRow& row : kPropertyRows) {
    SCOPED_TRACE(row.property);
    test::TestLog().Clear();
    // The fake keeps adding asked names, and the previous round erased one answer, so both are
    // reset before each round.
    script_.askedProperties.clear();
    for (const PropertyRow& answered : kPropertyRows) {
      script_.properties[answered.property] = SubMgrProperty{answered.answer};
    }
    script_.properties.erase(row.property);
    Serve();
    module_.gatherSubscriptionData();
    // Destroys this round's registered factory before the next round makes another.
    server_.reset();

    Values expected = Everything();
    const bool trial = std::wstring(row.dataKey) == L"is_trial";
    // A failed trial property becomes "false" and any other failed property becomes empty; every
    // other key keeps its answer.
    expected[row.dataKey] = trial ? L"false" : L"";
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(script_.askedProperties, AllPropertiesInOrder()) << "the other properties are still read";
    std::vector<LoggedRecord> records = {
        {4, kSource, L"Corvane::HarveltImpl::getSubscriptionPropertyString", 191,
         std::wstring(L"Failed to get property \"") + row.property + L"\" from SubMgr"},
        gatherRecord(4, row.failureLine,
                     (trial ? L"Defaulting to false for '" : L"Defaulting to empty for '") + std::wstring(row.dataKey) +
                         L"'")};
    // The culture is looked up between "installed" and "applang".
    const bool afterCulture = &row >= &kPropertyRows[11];
    // For example, if installed (index 10) fails, its two records come before the culture record;
    // if applang (index 11) fails, the culture record comes first.
    records.insert(afterCulture ? records.begin() : records.end(), langIdRecord(L""));
    test::ExpectRecords(records);
  }
}

TEST_F(SubscriptionDataTest, NumberOrAnotherStatusCountsAsUnreadable) {
  // An answer without text and an answer carrying status 7001 both count as unreadable, so only
  // pkg_id and aff_id are emptied.
  script_.properties[L"package_id"] = SubMgrProperty{std::nullopt};
  script_.properties[L"affid"] = SubMgrProperty{L"AFF-9", 7001};
  Serve();
  module_.gatherSubscriptionData();
  Values expected = Everything();
  expected[L"pkg_id"] = L"";
  expected[L"aff_id"] = L"";
  EXPECT_EQ(Written(), expected);
}

TEST_F(SubscriptionDataTest, WithoutAnEligibleApplicationOnlyTheEulaDateIsStored) {
  // Removing the suite leaves only the EULA date and Pelgrin, which is not an eligible
  // application, so no code is ever asked for.
  SuiteInstallation::Remove();
  SuiteInstallation::SetString(L"Software\\Kestrane\\OemInfo\\Activation\\OneClick\\QueryParams\\", L"EulaDt",
                               L"2024-02-29");
  SuiteInstallation::SetDword(kApplicationInfoKey + std::wstring(L"Pelgrin"), L"Installed", 1);
  Serve();
  module_.gatherSubscriptionData();
  Values expected;
  for (const wchar_t* key : kSubscriptionKeys) expected[key] = kPreset;
  expected[L"eula_accept_date"] = L"2024-02-29";
  EXPECT_EQ(Written(), expected);
  EXPECT_TRUE(script_.askedCodes.empty());
  // The missing IPT key is logged twice, yet is_ipt keeps its preset value, like every key except
  // the EULA date.
  test::ExpectRecords(
      {{4, kSource, L"Corvane::HarveltImpl::getSubscriptionIPTData", 324, L"Failed to open IPT registry key"},
       {4, kSource, L"Corvane::HarveltImpl::getSubscriptionIPTData", 327, L"Defaulting to empty IPT value"},
       gatherRecord(4, 513, L"Failed to get random installed app to do querys against SubMgr with")});
}

TEST_F(SubscriptionDataTest, FactoryThatCannotBeMadeIsLoggedAndNothingMoreIsRead) {
  const struct {
    const char* name;
    bool served;
    HRESULT createResult;
    bool createsNothing;
    const wchar_t* record;
  } cases[] = {
      {"not registered", false, S_OK, false, L"Failed to create sub manager object, error code: 0x80040154"},
      {"creation fails", true, E_ACCESSDENIED, false, L"Failed to create sub manager object, error code: 0x80070005"},
      {"creation succeeds without a factory", true, S_OK, true,
       L"Failed to create sub manager object, error code: 0x80004003"},
  };
  for (const auto& factoryCase : cases) {
    SCOPED_TRACE(factoryCase.name);
    test::TestLog().Clear();
    // Each case rewrites both script fields, because script_ is shared across rounds.
    script_.createResult = factoryCase.createResult;
    script_.createsNothing = factoryCase.createsNothing;
    // Without Serve no factory is registered, which produces the first case's error code.
    if (factoryCase.served) Serve();
    module_.gatherSubscriptionData();
    // Destroying the factory here keeps a served case from leaving its registration in place for
    // the next case.
    server_.reset();
    Values expected;
    for (const wchar_t* key : kSubscriptionKeys) expected[key] = kPreset;
    expected[L"eula_accept_date"] = L"2024-02-29";
    EXPECT_EQ(Written(), expected) << "neither the SKU nor the culture is read";
    // The record carries the creation error in hex; in the second case this is the E_ACCESSDENIED
    // set on the script.
    test::ExpectRecords({gatherRecord(4, 508, factoryCase.record)});
  }
}

TEST_F(SubscriptionDataTest, ManagerThatCannotBeHadEndsTheSourceWithoutARecord) {
  const struct {
    const char* name;
    HRESULT result;
    LONG status;
    bool givesNoSubMgr;
    bool answersSubMgr;
  } cases[] = {
      {"a failed call", E_FAIL, 7000, false, true},
      {"another status", S_OK, 7001, false, true},
      {"no object", S_OK, 7000, true, true},
      {"no ISubMgr", S_OK, 7000, false, false},
  };
  for (const auto& managerCase : cases) {
    SCOPED_TRACE(managerCase.name);
    test::TestLog().Clear();
    script_.getSubMgrResult = managerCase.result;
    script_.getSubMgrStatus = managerCase.status;
    script_.givesNoSubMgr = managerCase.givesNoSubMgr;
    script_.answersSubMgr = managerCase.answersSubMgr;
    Serve();
    module_.gatherSubscriptionData();
    server_.reset();
    Values expected;
    for (const wchar_t* key : kSubscriptionKeys) expected[key] = kPreset;
    expected[L"eula_accept_date"] = L"2024-02-29";
    EXPECT_EQ(Written(), expected);
    EXPECT_TRUE(script_.askedProperties.empty());
    // All four manager failures stop the source silently: no property is asked, no record is
    // written, and only the EULA date, read earlier, is stored.
    test::ExpectRecords({});
  }
}

}  // namespace
