// The gathering module object driven through its library's exports, as the host drives it: the real module factory,
// the recording host's bus and unload function, and COM fakes served to this program for the platform service and
// the registry broker.
#include "harvelt/HarveltImpl.h"
#include "harvelt/OSVersionQueries.h"
#include "modulebase/ModuleExports.h"
#include "tests/modulebase/ModuleHost.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakeComServer.h"
#include "tests/moduleshared/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Used both as the module's name at initialisation and as the sender expected on published
// messages.
constexpr wchar_t kModuleName[] = L"Harvelt";
constexpr wchar_t kApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";
// The record's member for kApplicationId; the two identifiers must stay equal.
constexpr wchar_t kAppIdMember[] = LR"("app_id":"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80")";
constexpr wchar_t kSource[] = L"HarveltImpl";

// The registry broker's identifiers and table as this test reads them: slot 3 writes one value.
const CLSID kBrokerClass = {0x20966775, 0x18A4, 0x4299, {0xB8, 0xE3, 0x77, 0x2C, 0x33, 0x6B, 0x52, 0xA7}};
// The interface FakeBroker answers; the class object's creation is asked for it.
const IID kBrokerInterface = {0x5D0B92D9, 0x3A32, 0x4B51, {0xB3, 0xE5, 0x1E, 0x56, 0x92, 0x94, 0xE7, 0x85}};
// The only identifier beside IUnknown that the broker's class object answers.
const IID kKsFactoryInterface = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};

class BrokerTable : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SetValue(ULONGLONG rootKey, BSTR keyPath, BSTR valueName, DWORD type,
                                             DWORD byteCount, const BYTE* data, DWORD options) = 0;
};

// Copies of each argument, taken during the call, so they can be checked after the caller has
// freed its own.
struct BrokerCall {
  ULONGLONG rootKey;
  std::optional<std::wstring> keyPath;  // none: a null BSTR
  std::optional<std::wstring> valueName;
  DWORD type;
  DWORD byteCount;
  std::vector<BYTE> data;
  DWORD options;
  std::size_t publicationsBefore;  // what the bus had been given when the broker was called
};

struct BrokerScript {
  HRESULT setValueResult = S_OK;
  // createResult and createsNothing govern the class object's creation of the broker;
  // setValueResult is returned from every write.
  HRESULT createResult = S_OK;
  bool createsNothing = false;
  std::vector<BrokerCall> calls;
  std::atomic<long> liveObjects{0};
};

// Counts the host's Publish entries, so a broker call can tell whether publishing had already
// happened.
std::size_t Publications() {
  std::size_t count = 0;
  for (const std::string& entry : test::RecordingHost::Instance().Entries()) count += entry == "Publish" ? 1 : 0;
  return count;
}

// Keeps a null BSTR apart from an empty one.
std::optional<std::wstring> OptionalText(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return test::ArgumentText(text);
}

class FakeBroker final : public test::FakeObject<BrokerTable> {
 public:
  explicit FakeBroker(BrokerScript& script) : FakeObject(kBrokerInterface, script.liveObjects), script_(script) {}

  HRESULT STDMETHODCALLTYPE SetValue(ULONGLONG rootKey, BSTR keyPath, BSTR valueName, DWORD type, DWORD byteCount,
                                     const BYTE* data, DWORD options) override {
    // byteCount bytes are copied from data, and Publications() is read at this moment to fix the
    // write's order against publishing.
    script_.calls.push_back({rootKey, OptionalText(keyPath), OptionalText(valueName), type, byteCount,
                             std::vector<BYTE>(data, data + byteCount), options, Publications()});
    return script_.setValueResult;
  }

 private:
  BrokerScript& script_;
};

// The broker's class object: answers the vendor's class-factory interface only. Lives on the test's stack.
class BrokerClassObject : public IUnknown {
 public:
  explicit BrokerClassObject(BrokerScript& script) : script_(script) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Refusing everything else means the code under test must ask for the vendor's factory
    // interface, not IClassFactory.
    if (!::IsEqualIID(iid, IID_IUnknown) && !::IsEqualIID(iid, kKsFactoryInterface)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  // Counts only; the object lives on the test's stack and is never deleted through Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // Slot 3 of the vendor's class factory.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) {
    *out = nullptr;
    // With createsNothing and the default S_OK, creation reports success with a null slot.
    if (FAILED(script_.createResult) || script_.createsNothing) return script_.createResult;
    auto* broker = new FakeBroker(script_);
    const HRESULT result = broker->QueryInterface(iid, out);
    broker->Release();
    return result;
  }

  std::atomic<ULONG> references{1};

 private:
  BrokerScript& script_;
};

// Serves the broker to this program as the local server it is created as.
class RegisteredBroker {
 public:
  explicit RegisteredBroker(BrokerScript& script)
      : classObject_(script), registration_(kBrokerClass, &classObject_, CLSCTX_LOCAL_SERVER) {}

 private:
  BrokerClassObject classObject_;
  test::ClassRegistration registration_;
};

using Parameters = std::vector<std::pair<std::wstring, std::wstring>>;

class HarveltModuleTest : public test::HostedModuleTest {
 protected:

  ModuleStatus Initialize(const Parameters& parameters) {
    // The two pointer arrays point into the strings held by parameters, which must outlive the
    // call; names[i] and values[i] form one pair.
    std::vector<const wchar_t*> names;
    std::vector<const wchar_t*> values;
    for (const auto& parameter : parameters) {
      names.push_back(parameter.first.c_str());
      values.push_back(parameter.second.c_str());
    }
    return test::InitializeWith(handle, kModuleName, L"", static_cast<std::uint32_t>(parameters.size()), names.data(),
                                values.data());
  }

  // Initialises the module with these data keys (and target), starts it and returns the published record.
  std::wstring Gather(const std::wstring& dataKeys, const std::optional<std::wstring>& target = std::nullopt) {
    Parameters parameters = {{L"data_keys", dataKeys}};
    // Passed only when a target is given, so the absent case leaves the module without a
    // harvelt_target parameter.
    if (target) parameters.emplace_back(L"harvelt_target", *target);
    EXPECT_EQ(Initialize(parameters), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(StartModule(handle), MODULE_STATUS_SUCCESS);
    const std::vector<test::BusCall> calls = test::RecordingHost::Instance().Calls();
    // Start must end with a Publish on the bus; its payload is the record, otherwise the failure
    // is recorded and an empty string returned.
    if (calls.empty() || calls.back().entry != "Publish") {
      ADD_FAILURE() << "nothing published";
      return std::wstring();
    }
    return calls.back().payload;
  }

  test::ComApartment apartment_;
};

// For example "foo;;app_id;" splits into foo, two empty segments and app_id; the empty ones add
// nothing, and foo has no source so its value is empty.
TEST_F(HarveltModuleTest, RecordHoldsTheWantedKeysInTheirOrder) {
  const struct {
    const wchar_t* dataKeys;
    std::wstring record;
  } cases[] = {
      {L"foo;;app_id;", std::wstring(LR"({"foo":"",)") + kAppIdMember + L"}"},
      {L";;app_id", std::wstring(L"{") + kAppIdMember + L"}"},
      // A repeated key leaves one member, moved to the end.
      {L"app_id;foo;app_id", std::wstring(LR"({"foo":"",)") + kAppIdMember + L"}"},
      {L"foo;foo", LR"({"foo":""})"},
      // Keys are taken as written, without trimming.
      {L" app_id;App_Id", LR"({" app_id":"","App_Id":""})"},
      {L";", L"{}"},
      {L"", L"{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataKeys);
    Restart();
    EXPECT_EQ(Gather(c.dataKeys), c.record);
  }
}

TEST_F(HarveltModuleTest, EveryWantedKeyOfTheProgramIsPresentWhenEverySourceFails) {
  // The program's list, with no platform class registered in this program, no utility library and no suite; only
  // the Windows release can always be told.
  Zephrane::OSVersion version;
  std::uint32_t osCode = 0;
  std::uint32_t platform = 0;
  // The expected os_ver comes from a live query through the same formatting function, so the test
  // holds on any Windows release.
  ASSERT_TRUE(Corvane::QueryOSVersion(version, osCode, platform));
  const std::pair<std::wstring, std::wstring> known[] = {
      {L"app_id", L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80"},
      {L"os_type", L"windows"},
      {L"os_ver", Corvane::formatOSVersion(version, platform)}};
  const std::vector<std::wstring> programKeys = {
      L"accnt_id",        L"lang_id",          L"aff_id",      L"client_id",       L"app_id",
      L"product_key",     L"pkg_id",           L"flex_pkg_id", L"is_trial",        L"expiry_date",
      L"ext_expiry_date", L"eula_accept_date", L"segment_id",  L"segment_type_id", L"segment_type_config_id",
      L"hardware_id",     L"software_id",      L"os_type",     L"os_ver",          L"sku",
      L"is_ipt",          L"installed_date",   L"cohort_id"};
  std::wstring dataKeys;
  std::wstring expected;
  // Each key gets a trailing ';' in dataKeys and one member in expected, in order; a key not in
  // known expects an empty value, so the first step gives {"accnt_id":"".
  for (const std::wstring& key : programKeys) {
    dataKeys += key + L";";
    expected += expected.empty() ? L"{" : L",";
    const auto value = std::find_if(std::begin(known), std::end(known), [&](const auto& k) { return k.first == key; });
    expected += L"\"" + key + L"\":\"" + (value != std::end(known) ? value->second : L"") + L"\"";
  }
  expected += L"}";
  EXPECT_EQ(Gather(dataKeys), expected);
  // These records show each source was tried and failed, not skipped.
  EXPECT_EQ(test::RecordsAt(kSource, 599).size(), 1u) << "the platform client was asked";
  EXPECT_EQ(test::RecordsAt(L"GetCohortData", 22).size(), 1u) << "the cache object was asked";
}

TEST_F(HarveltModuleTest, RecordCarriesWhatThePlatformSourcesGathered) {
  test::PlatformClientScript client;
  // Quotes, backslashes and control characters: the record escapes each of them.
  client.appInfoResponse = LR"([{"deviceid":"dev \"1\" \\ x\t\n\r\b\f\u0001\u001f\u007f/"}])";
  test::CacheObjectScript cache;
  cache.data = LR"({"old":"{\"id\":\"7\",\"name\":\"Alpha\"}"})";
  test::RegisteredPlatformClient registeredClient(client);
  test::RegisteredCacheObject registeredCache(cache);

  // "cohort_name" is gathered with the cohort but written only when it is wanted.
  EXPECT_EQ(Gather(L"cohort_id;client_id"),
            L"{\"cohort_id\":\"7\",\"client_id\":\"dev \\\"1\\\" \\\\ x\\t\\n\\r\\b\\f\\u0001\\u001F\x7F/\"}");
  ASSERT_EQ(cache.requests.size(), 1u);
  EXPECT_EQ(cache.requests[0].applicationId, kApplicationId);
  // Zero live objects shows the module released each fake it was given.
  EXPECT_EQ(client.liveObjects, 0);
  EXPECT_EQ(cache.liveObjects, 0);
}

TEST_F(HarveltModuleTest, StartPublishesContextRetrievedAndAsksToLeave) {
  const std::wstring record = Gather(L"app_id");
  const std::vector<test::BusCall> calls = test::RecordingHost::Instance().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].handle, test::kBusHandle);
  EXPECT_EQ(calls[0].name, L"Context.Retrieved");
  EXPECT_EQ(calls[0].sender, kModuleName);
  // The single publication carries exactly the record Gather returned.
  EXPECT_EQ(calls[0].payload, std::wstring(L"{") + kAppIdMember + L"}");
  const std::vector<test::UnloadCall> unloads = test::RecordingHost::Instance().Unloads();
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(unloads[0].context, test::kUnloadContext);
  EXPECT_EQ(unloads[0].moduleName, kModuleName);

  const std::vector<test::LoggedRecord> published = test::RecordsAt(kSource, 76);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].level, 3u);
  EXPECT_EQ(published[0].function, L"Corvane::HarveltImpl::start");
  EXPECT_EQ(published[0].message, L"Message Published.");
  const std::vector<test::LoggedRecord> built = test::RecordsAt(kSource, 651);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].message, L"Json for Harvelt output: " + record);
  // Every gathered value is reported, the ones nobody asked for included.
  const std::vector<test::LoggedRecord> reported = test::RecordsAt(kSource, 132);
  std::vector<std::wstring> lines;
  for (const test::LoggedRecord& line : reported) lines.push_back(line.message);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::wstring(L"_data[app_id] = ") + kApplicationId), lines.end());
  // cohort_name is reported with an empty value even though only app_id was wanted.
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"_data[cohort_name] = "), lines.end());
  EXPECT_EQ(test::RecordsAt(kSource, 129).size(), 1u);
}

TEST_F(HarveltModuleTest, FailedPublicationIsReturnedAndTheModuleStillLeaves) {
  test::RecordingHost::Instance().publishResult = MODULE_STATUS_NO_SUBSCRIBERS;
  ASSERT_EQ(Initialize({{L"data_keys", L"app_id"}}), MODULE_STATUS_SUCCESS);
  // The bus's status is returned from start as it is, yet the module still asks to be unloaded and
  // logs no published message.
  EXPECT_EQ(StartModule(handle), MODULE_STATUS_NO_SUBSCRIBERS);
  EXPECT_EQ(Publications(), 1u);
  EXPECT_EQ(test::RecordingHost::Instance().Unloads().size(), 1u);
  EXPECT_TRUE(test::RecordsAt(kSource, 76).empty());
}

TEST_F(HarveltModuleTest, WithoutDataKeysInitializeFailsAndNothingIsGathered) {
  // Parameter names are matched exactly, so Data_Keys does not count as data_keys and
  // initialisation fails before anything reaches the bus.
  EXPECT_EQ(Initialize({{L"harvelt_target", L"for_saving_to_registry"}, {L"Data_Keys", L"app_id"}}),
            MODULE_STATUS_UNSUCCESSFUL);
  test::ExpectRecords({{4, kSource, L"Corvane::HarveltImpl::initialize", 41, L"Failed to find data keys."}});
  EXPECT_TRUE(test::RecordingHost::Instance().Calls().empty());
}

class RegistryCopyTest : public HarveltModuleTest {
 protected:
  BrokerScript broker_;
};

TEST_F(RegistryCopyTest, SavingTargetWritesTheRecordThroughTheBrokerBeforePublishing) {
  RegisteredBroker registered(broker_);
  const std::wstring record = Gather(L"foo;app_id", L"for_saving_to_registry");
  ASSERT_EQ(broker_.calls.size(), 1u);
  const BrokerCall& call = broker_.calls[0];
  // Zero means no Publish had reached the host when the broker was called.
  EXPECT_EQ(call.publicationsBefore, 0u) << "the registry copy comes first";
  // The root key crosses the interface as the predefined handle's value widened to 64 bits.
  EXPECT_EQ(call.rootKey, reinterpret_cast<ULONGLONG>(HKEY_LOCAL_MACHINE));
  EXPECT_EQ(call.keyPath, std::wstring(L"Software\\Kestrane\\Corvane\\"));
  EXPECT_EQ(call.valueName, std::wstring(L"GatheredData"));
  EXPECT_EQ(call.type, static_cast<DWORD>(REG_SZ));
  // The bytes include the terminator at two per character: a 20-character record is sent as 42
  // bytes.
  EXPECT_EQ(call.byteCount, (record.size() + 1) * 2);
  EXPECT_EQ(call.options, 0u);
  ASSERT_EQ(call.data.size(), call.byteCount);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(call.data.data()), record.size() + 1),
            record + std::wstring(1, L'\0'));
  EXPECT_EQ(broker_.liveObjects, 0) << "the broker is released";
  // Neither the save-failure record nor the no-target record appears.
  EXPECT_TRUE(test::RecordsAt(kSource, 708).empty());
  EXPECT_TRUE(test::RecordsAt(kSource, 54).empty());
}

TEST_F(RegistryCopyTest, OnlyTheExactTargetWritesToTheRegistry) {
  RegisteredBroker registered(broker_);
  // Different case, a trailing space and an empty value all miss the exact target; only the absent
  // parameter logs that no target was found.
  for (const std::optional<std::wstring>& target : std::vector<std::optional<std::wstring>>{
           L"For_Saving_To_Registry", L"for_saving_to_registry ", L"", std::nullopt}) {
    SCOPED_TRACE(testing::Message() << target.value_or(L"(absent)"));
    Restart();
    Gather(L"app_id", target);
    EXPECT_TRUE(broker_.calls.empty());
    const std::vector<test::LoggedRecord> noTarget = test::RecordsAt(kSource, 54);
    if (target) {
      EXPECT_TRUE(noTarget.empty());
    } else {
      ASSERT_EQ(noTarget.size(), 1u);
      EXPECT_EQ(noTarget[0].level, 1u);
      EXPECT_EQ(noTarget[0].message, L"Failed to find target.");
    }
  }
}

TEST_F(RegistryCopyTest, FailedCopyIsLoggedAndTheRecordIsStillPublished) {
  const struct {
    const char* name;
    bool registered;
    HRESULT createResult;
    bool createsNothing;
    HRESULT setValueResult;
    const wchar_t* code;  // the result as the record prints it, in decimal
  } cases[] = {
      {"broker not registered", false, S_OK, false, S_OK, L"2147746132"},
      {"creation refused", true, E_ACCESSDENIED, false, S_OK, L"2147942405"},
      {"creation without an object", true, S_OK, true, S_OK, L"2147500037"},
      {"write refused", true, S_OK, false, E_ACCESSDENIED, L"2147942405"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    broker_.createResult = c.createResult;
    broker_.createsNothing = c.createsNothing;
    broker_.setValueResult = c.setValueResult;
    // Created only for registered cases and destroyed at the end of each iteration, so no
    // registration carries into the next case.
    std::optional<RegisteredBroker> registered;
    if (c.registered) registered.emplace(broker_);

    ASSERT_EQ(Initialize({{L"data_keys", L"app_id"}, {L"harvelt_target", L"for_saving_to_registry"}}),
              MODULE_STATUS_SUCCESS);
    // Cleared after initialisation so only what start logs is checked.
    test::TestLog().Clear();
    EXPECT_EQ(StartModule(handle), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(Publications(), 1u);
    EXPECT_EQ(test::RecordingHost::Instance().Unloads().size(), 1u);
    // Even when the write fails, the broker must be released.
    EXPECT_EQ(broker_.liveObjects, 0);

    const std::vector<test::LoggedRecord> saveFailed = test::RecordsAt(kSource, 708);
    ASSERT_EQ(saveFailed.size(), 1u);
    EXPECT_EQ(saveFailed[0].level, 4u);
    EXPECT_EQ(saveFailed[0].function, L"Corvane::HarveltImpl::saveGatheredDataToRegistry");
    EXPECT_EQ(saveFailed[0].message, std::wstring(L"Failed to SAVE Corvane registry key, error is ") + c.code);
    const std::vector<test::LoggedRecord> startFailed = test::RecordsAt(kSource, 71);
    ASSERT_EQ(startFailed.size(), 1u);
    EXPECT_EQ(startFailed[0].function, L"Corvane::HarveltImpl::start");
    EXPECT_EQ(startFailed[0].message, L"Failed to save data to registry.");
    // The failed copy is logged twice, by the save and by start, and publishing goes on.
    EXPECT_EQ(test::RecordsAt(kSource, 76).size(), 1u) << "published";
  }
}

TEST_F(RegistryCopyTest, NullNamesReachTheBrokerAsNullStrings) {
  RegisteredBroker registered(broker_);
  // On Windows sizeof(data) is 4: x and its terminator at two bytes each.
  const wchar_t data[] = L"x";
  EXPECT_EQ(Corvane::setRegistryValueThroughBroker(nullptr, nullptr, data, sizeof(data)), S_OK);
  ASSERT_EQ(broker_.calls.size(), 1u);
  // Null names arrive as null BSTRs, not as empty strings.
  EXPECT_FALSE(broker_.calls[0].keyPath.has_value());
  EXPECT_FALSE(broker_.calls[0].valueName.has_value());
  EXPECT_EQ(broker_.calls[0].byteCount, sizeof(data));
}

}  // namespace
