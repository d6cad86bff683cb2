// The platform client and cache stand-ins, created as the system creates them: CoCreateInstance from the
// multithreaded apartment, class context CLSCTX_ALL.

#include "standins/yssel/YsselPlatform.h"
#include "support/zephrane/ComHandles.h"
#include "tests/harness/ComStandIns.h"
#include "tests/harness/Latch.h"
#include "tests/harness/Watchdog.h"
#include "tests/standins/ComTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using comtest::Bstr;
using comtest::CallSlot;
using comtest::CanUnloadNow;
using test::ComClass;
using test::ScopedComStandIn;

constexpr wchar_t kApplicationId[] = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";
// The app-info request exactly as the gathering module builds it.
constexpr wchar_t kAppInfoRequest[] = L"{\"application_id\":\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\", \"op\":\"get\"}";
// Passed as the class context of every creation below; the value is the union of the in-process
// server, in-process handler, local server and remote server flags.
constexpr DWORD kAllContexts = 0x17;

class PlatformStandInTest : public comtest::ComStandInTest {
 protected:
  // The pointer is returned even when creation fails, because EXPECT_EQ marks the test failed
  // without stopping it; callers follow with ASSERT_TRUE before they touch the object.
  Zephrane::UniqueComPtr<IYsselClient> createClient(HRESULT expected = S_OK) {
    Zephrane::UniqueComPtr<IYsselClient> client;
    EXPECT_EQ(::CoCreateInstance(CLSID_YsselClient, nullptr, kAllContexts, IID_IYsselClient, client.putVoid()),
              expected);
    return client;
  }
  // Same pattern as createClient, for the cache class and its own interface ID.
  Zephrane::UniqueComPtr<IYsselGenericCacheObject> createCache(HRESULT expected = S_OK) {
    Zephrane::UniqueComPtr<IYsselGenericCacheObject> cache;
    EXPECT_EQ(::CoCreateInstance(CLSID_YsselGenericCacheObject, nullptr, kAllContexts, IID_IYsselGenericCacheObject,
                                 cache.putVoid()),
              expected);
    return cache;
  }
};

// The expected trace for one creation and call: a class-object request that carries no instance,
// then CreateInstance, GetAppInfo and the final Release, all tagged with the same nonzero instance
// number.
TEST_F(PlatformStandInTest, ClientAnswersTheAppInfoRequestWithTheProvisionedDeviceIdAndTracesEachCall) {
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_, "DeviceId=dev-0001\n");
  auto client = createClient();
  ASSERT_TRUE(client);
  auto request = Bstr(kAppInfoRequest);
  Zephrane::UniqueBstr response;
  ASSERT_EQ(client->GetAppInfo(request.get(), response.put()), S_OK);
  EXPECT_STREQ(response.get(), L"[{\"deviceid\":\"dev-0001\"}]");
  // Dropping the only reference before reading the trace is what makes the Release entry appear,
  // and the expected size of 4 depends on it.
  client.reset();

  const auto trace = standIn.Trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].what, L"DllGetClassObject");
  // No object exists yet when the class object is requested, so this entry has instance 0; the
  // CLSID is the one whose registry key the registration test reads.
  EXPECT_EQ(trace[0].arguments,
            L"clsid={B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B} iid={00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(trace[0].instance, 0u);
  EXPECT_EQ(trace[1].what, L"CreateInstance");
  EXPECT_EQ(trace[1].arguments, L"iid={861CEB0E-B6F3-4DA8-A7E7-DBC43D335628}");
  EXPECT_EQ(trace[1].result, L"0x00000000");
  EXPECT_EQ(trace[2].what, L"GetAppInfo");
  // Arguments are traced with quotes and backslashes escaped, so each quote in the request shows
  // as backslash-quote inside the quoted value.
  EXPECT_EQ(trace[2].arguments, L"request=\"{\\\"application_id\\\":\\\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\\\", "
                                L"\\\"op\\\":\\\"get\\\"}\"");
  EXPECT_EQ(trace[2].result, L"0x00000000 response=\"[{\\\"deviceid\\\":\\\"dev-0001\\\"}]\"");
  EXPECT_EQ(trace[3].what, L"Release");
  EXPECT_NE(trace[1].instance, 0u);
  EXPECT_EQ(trace[2].instance, trace[1].instance);
  EXPECT_EQ(trace[3].instance, trace[1].instance);
  // Sequence numbers must rise strictly along the trace; two equal numbers fail the check.
  for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_LT(trace[i - 1].sequence, trace[i].sequence);
}

// One row of the parameterised GetAppInfo test; a null request makes the test pass a null BSTR.
struct AppInfoCase {
  const char* settings;
  const wchar_t* request;
  HRESULT expected;
  const wchar_t* response;  // null: none handed out
};

class AppInfoTest : public PlatformStandInTest, public ::testing::WithParamInterface<AppInfoCase> {};

// A refused request must leave the response null, so the expected text is compared only when a row
// gives one.
TEST_P(AppInfoTest, AnswersFromItsSettingsAndRefusesWhatIsNotAnAppInfoRequest) {
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_, GetParam().settings);
  auto client = createClient();
  ASSERT_TRUE(client);
  auto request = Bstr(GetParam().request);
  Zephrane::UniqueBstr response;
  // The ternary hands the method a plain null whenever the row has no request.
  EXPECT_EQ(client->GetAppInfo(GetParam().request ? request.get() : nullptr, response.put()), GetParam().expected);
  if (GetParam().response == nullptr) {
    EXPECT_EQ(response.get(), nullptr);
  } else {
    EXPECT_STREQ(response.get(), GetParam().response);
  }
}

// No settings yields an empty array; an empty DeviceId still yields an entry with an empty string;
// a quote and a backslash in the id come back escaped; AppInfoResponse replaces the built answer
// verbatim even with DeviceId set, and an empty one yields an empty, non-null string. An op other
// than get, an empty or missing application_id, a JSON array, bare text or a null BSTR are refused
// with E_INVALIDARG and no response.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AppInfoTest,
    ::testing::Values(
        AppInfoCase{"", kAppInfoRequest, S_OK, L"[]"},
        AppInfoCase{"DeviceId=\n", kAppInfoRequest, S_OK, L"[{\"deviceid\":\"\"}]"},
        AppInfoCase{"DeviceId=a\"b\\c\n", kAppInfoRequest, S_OK, L"[{\"deviceid\":\"a\\\"b\\\\c\"}]"},
        AppInfoCase{"DeviceId=x\nAppInfoResponse={\"deviceid\":5}\n", kAppInfoRequest, S_OK, L"{\"deviceid\":5}"},
        AppInfoCase{"AppInfoResponse=\n", kAppInfoRequest, S_OK, L""},
        AppInfoCase{"DeviceId=x\n", L"{\"application_id\":\"id\",\"op\":\"set\"}", E_INVALIDARG, nullptr},
        AppInfoCase{"DeviceId=x\n", L"{\"application_id\":\"\",\"op\":\"get\"}", E_INVALIDARG, nullptr},
        AppInfoCase{"DeviceId=x\n", L"{\"op\":\"get\"}", E_INVALIDARG, nullptr},
        AppInfoCase{"DeviceId=x\n", L"[\"application_id\",\"op\"]", E_INVALIDARG, nullptr},
        AppInfoCase{"DeviceId=x\n", L"application_id", E_INVALIDARG, nullptr},
        AppInfoCase{"DeviceId=x\n", nullptr, E_INVALIDARG, nullptr}));

// Refused calls are traced as well, so three calls give three SendEnrollmentData entries.
TEST_F(PlatformStandInTest, EnrollmentCallIsRecordedWithItsArgumentsInTheTrace) {
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_);
  auto client = createClient();
  ASSERT_TRUE(client);
  auto applicationId = Bstr(kApplicationId);
  // The C++ literal holds two backslash characters, which JSON reads as one; the trace escapes
  // each of them again, so four appear in the expected arguments.
  auto record = Bstr(L"{\"os_type\":\"windows\",\"note\":\"a\\\\b\"}");
  ASSERT_EQ(client->SendEnrollmentData(applicationId.get(), record.get(), VARIANT_TRUE), S_OK);
  EXPECT_EQ(client->SendEnrollmentData(nullptr, record.get(), VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(client->SendEnrollmentData(applicationId.get(), nullptr, VARIANT_FALSE), E_INVALIDARG);

  const auto calls = standIn.Calls(L"SendEnrollmentData");
  ASSERT_EQ(calls.size(), 3u);
  // VARIANT_TRUE is -1 as a 16-bit VARIANT_BOOL, which the trace prints as 0x0000FFFF;
  // VARIANT_FALSE prints as 0x00000000.
  EXPECT_EQ(calls[0].arguments,
            L"applicationId=\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\" "
            L"record=\"{\\\"os_type\\\":\\\"windows\\\",\\\"note\\\":\\\"a\\\\\\\\b\\\"}\" flag=0x0000FFFF");
  EXPECT_EQ(calls[0].result, L"0x00000000");
  // A null record is traced as the word null without quotes, and the result is E_INVALIDARG's
  // value 0x80070057.
  EXPECT_EQ(calls[2].arguments, L"applicationId=\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\" record=null flag=0x00000000");
  EXPECT_EQ(calls[2].result, L"0x80070057");
}

// One row of the cache test; a null objectName is traced as null and must be refused.
struct CohortCase {
  const wchar_t* objectName;
  HRESULT expected;
  const wchar_t* data;
};

class CacheTest : public PlatformStandInTest, public ::testing::WithParamInterface<CohortCase> {};

TEST_P(CacheTest, AnswersTheObjectsItHoldsByExactName) {
  // Objects are held under Object.<name> keys; the Yssel_Cohort_V1 value is itself JSON holding an
  // escaped nested string, and GetData must return it exactly as stored.
  ScopedComStandIn standIn(ComClass::PlatformCache, folder_,
                           "Object.Yssel_Cohort_V1={\"old\":\"{\\\"id\\\":\\\"7\\\",\\\"name\\\":\\\"blue\\\"}\"}\n"
                           "Object.Empty=\n");
  auto cache = createCache();
  ASSERT_TRUE(cache);
  auto applicationId = Bstr(kApplicationId);
  auto objectName = Bstr(GetParam().objectName);
  Zephrane::UniqueBstr data;
  EXPECT_EQ(cache->GetData(applicationId.get(), objectName.get(), data.put()), GetParam().expected);
  if (GetParam().data == nullptr) {
    EXPECT_EQ(data.get(), nullptr);
  } else {
    EXPECT_STREQ(data.get(), GetParam().data);
  }
  // GetData is traced once per call whatever its result, including not-found and refused calls.
  const auto calls = standIn.Calls(L"GetData");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, L"applicationId=\"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80\" objectName=" +
                                    (GetParam().objectName ? L"\"" + std::wstring(GetParam().objectName) + L"\""
                                                           : std::wstring(L"null")));
}

// Lookup is exact and case-sensitive, so the lower-case name is not found; an empty stored value
// returns an empty, non-null string; a null name gets E_INVALIDARG rather than not-found.
INSTANTIATE_TEST_SUITE_P(
    Objects, CacheTest,
    ::testing::Values(
        CohortCase{L"Yssel_Cohort_V1", S_OK, L"{\"old\":\"{\\\"id\\\":\\\"7\\\",\\\"name\\\":\\\"blue\\\"}\"}"},
        CohortCase{L"Empty", S_OK, L""},
        CohortCase{L"yssel_cohort_v1", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        CohortCase{L"Unknown", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        CohortCase{nullptr, E_INVALIDARG, nullptr}));

// A Fail.<method> entry makes that method return the given HRESULT instead of doing its work, and
// the trace records the forced value as the result.
TEST_F(PlatformStandInTest, ForcedResultsReplaceTheWorkAndLeaveOutputsUntouched) {
  ScopedComStandIn client(ComClass::PlatformClient, folder_,
                          "DeviceId=x\nFail.GetAppInfo=0x80004005\nFail.SendEnrollmentData=1\n");
  ScopedComStandIn cache(ComClass::PlatformCache, folder_, "Object.A=text\nFail.GetData=0x8007000E\n");

  auto clientObject = createClient();
  ASSERT_TRUE(clientObject);
  auto request = Bstr(kAppInfoRequest);
  // A marker compared by value only; being a raw BSTR rather than a UniqueBstr, nothing tries to
  // free it. A method forced to fail must leave it as it was.
  BSTR untouched = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x1234));
  BSTR response = untouched;
  EXPECT_EQ(clientObject->GetAppInfo(request.get(), &response), E_FAIL);
  EXPECT_EQ(response, untouched);
  auto applicationId = Bstr(kApplicationId);
  // The forced value 1 is S_FALSE, a success code, and it comes back unchanged.
  EXPECT_EQ(clientObject->SendEnrollmentData(applicationId.get(), request.get(), VARIANT_TRUE), S_FALSE);

  auto cacheObject = createCache();
  ASSERT_TRUE(cacheObject);
  auto objectName = Bstr(L"A");
  BSTR data = untouched;
  EXPECT_EQ(cacheObject->GetData(applicationId.get(), objectName.get(), &data), E_OUTOFMEMORY);
  EXPECT_EQ(data, untouched);

  ASSERT_EQ(client.Calls(L"GetAppInfo").size(), 1u);
  EXPECT_EQ(client.Calls(L"GetAppInfo")[0].result, L"0x80004005");
  ASSERT_EQ(client.Calls(L"SendEnrollmentData").size(), 1u);
  EXPECT_EQ(client.Calls(L"SendEnrollmentData")[0].result, L"0x00000001");

  // Creation itself fails as told, and CoCreateInstance hands the result on.
  client.SetSettings("Fail.CreateInstance=0x80070005\n");
  EXPECT_FALSE(createClient(E_ACCESSDENIED));
  ASSERT_EQ(client.Calls(L"CreateInstance").size(), 2u);
  EXPECT_EQ(client.Calls(L"CreateInstance")[1].result, L"0x80070005");
}

TEST_F(PlatformStandInTest, SettingsThatCannotBeReadOrAreRefusedFailTheCreation) {
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_, "DeviceID=x\nFail.GetAppInfo=0\n");
  EXPECT_TRUE(createClient());  // keys without regard to case; 0 forces nothing

  // Each refused text: an unknown method after Fail., an unknown key, a negative forced value, and
  // a line with no '='.
  for (const char* refused : {"Fail.NoSuchMethod=1\n", "Bogus=1\n", "Fail.GetAppInfo=-1\n", "DeviceId\n"}) {
    standIn.SetSettings(refused);
    EXPECT_FALSE(createClient(HRESULT_FROM_WIN32(ERROR_INVALID_DATA))) << refused;
  }
  const auto creations = standIn.Calls(L"CreateInstance");
  // One creation at the top plus four refused ones; 0x8007000D is
  // HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
  ASSERT_EQ(creations.size(), 5u);
  EXPECT_EQ(creations.back().result, L"0x8007000D");

  // Points the class at a settings file that does not exist while keeping the trace file, so
  // creation fails with ERROR_FILE_NOT_FOUND.
  test::SetComStandInFiles(ComClass::PlatformClient, folder_.PathOf(L"missing.ini"), standIn.TracePath());
  EXPECT_FALSE(createClient(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST_F(PlatformStandInTest, WithoutSettingsTheClassesWorkWithTheirDefaults) {
  // With no files set the client works on defaults; with no DeviceId the answer is the empty
  // array.
  test::ClearComStandInFiles(ComClass::PlatformClient);
  auto client = createClient();
  ASSERT_TRUE(client);
  auto request = Bstr(kAppInfoRequest);
  Zephrane::UniqueBstr response;
  EXPECT_EQ(client->GetAppInfo(request.get(), response.put()), S_OK);
  EXPECT_STREQ(response.get(), L"[]");
}

// Slots 0 to 2 of any COM interface are QueryInterface, AddRef and Release; the test fixes
// GetAppInfo at 3, SendEnrollmentData at 11 on the client and GetData at 8 on the cache.
TEST_F(PlatformStandInTest, MethodsSitInTheSlotsTheSystemCalls) {
  ScopedComStandIn client(ComClass::PlatformClient, folder_, "DeviceId=d\n");
  ScopedComStandIn cache(ComClass::PlatformCache, folder_, "Object.Yssel_Cohort_V1=cohort\n");
  auto clientObject = createClient();
  auto cacheObject = createCache();
  ASSERT_TRUE(clientObject && cacheObject);

  auto request = Bstr(kAppInfoRequest);
  auto applicationId = Bstr(kApplicationId);
  auto objectName = Bstr(L"Yssel_Cohort_V1");
  Zephrane::UniqueBstr response;
  Zephrane::UniqueBstr data;
  EXPECT_EQ(CallSlot(clientObject.get(), 3, request.get(), response.put()), S_OK);
  EXPECT_STREQ(response.get(), L"[{\"deviceid\":\"d\"}]");
  EXPECT_EQ(CallSlot(clientObject.get(), 11, applicationId.get(), request.get(), VARIANT_BOOL(VARIANT_TRUE)), S_OK);
  EXPECT_EQ(CallSlot(cacheObject.get(), 8, applicationId.get(), objectName.get(), data.put()), S_OK);
  EXPECT_STREQ(data.get(), L"cohort");
  // The slots in between answer E_NOTIMPL even without arguments, and they are still traced, as
  // the Reserved10 count below shows.
  for (int slot = 4; slot <= 10; ++slot) EXPECT_EQ(CallSlot(clientObject.get(), slot), E_NOTIMPL) << slot;
  for (int slot = 3; slot <= 7; ++slot) EXPECT_EQ(CallSlot(cacheObject.get(), slot), E_NOTIMPL) << slot;

  EXPECT_EQ(client.Calls(L"SendEnrollmentData").size(), 1u);
  EXPECT_EQ(client.Calls(L"Reserved10").size(), 1u);
  EXPECT_EQ(cache.Calls(L"GetData").size(), 1u);
}

TEST_F(PlatformStandInTest, ReferencesAreCountedAndTheServerMayUnloadOnlyWhenAllAreGone) {
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_);
  auto client = createClient();
  ASSERT_TRUE(client);
  // While an object lives, the DLL answers that it cannot be unloaded.
  EXPECT_EQ(CanUnloadNow(L"YsselPlatform.dll"), S_FALSE);

  Zephrane::UniqueComPtr<IUnknown> unknown;
  ASSERT_EQ(client->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
  // COM identity: querying IUnknown must give back the same pointer as the interface itself.
  EXPECT_EQ(static_cast<IUnknown*>(client.get()), unknown.get());
  void* other = reinterpret_cast<void*>(1);
  // A refused query must null the out pointer; the nonzero marker proves it was written.
  EXPECT_EQ(client->QueryInterface(IID_IYsselGenericCacheObject, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Two references are held, by client and unknown, so AddRef returns 3 and Release brings the
  // count back to 2.
  EXPECT_EQ(client->AddRef(), 3u);
  EXPECT_EQ(client->Release(), 2u);

  unknown.reset();
  // Release is traced only when the last reference goes; unknown leaving drops the count to 1
  // without an entry.
  EXPECT_TRUE(standIn.Calls(L"Release").empty());
  client.reset();
  EXPECT_EQ(standIn.Calls(L"Release").size(), 1u);
  EXPECT_EQ(CanUnloadNow(L"YsselPlatform.dll"), S_OK);
}

TEST_F(PlatformStandInTest, RegistrationCanBeRemovedAndLaidAgainAnyNumberOfTimes) {
  ASSERT_EQ(test::UnregisterComStandIn(ComClass::PlatformClient), S_OK);
  // Removing a registration that is already gone still succeeds.
  EXPECT_EQ(test::UnregisterComStandIn(ComClass::PlatformClient), S_OK);
  EXPECT_FALSE(createClient(REGDB_E_CLASSNOTREG));
  // Only the client's registration was removed; the cache class stays creatable.
  EXPECT_TRUE(createCache());

  ASSERT_EQ(test::RegisterComStandIns(), S_OK);
  // A second registration over the first also succeeds and leaves the class creatable.
  ASSERT_EQ(test::RegisterComStandIns(), S_OK);
  EXPECT_TRUE(createClient());
  wchar_t threadingModel[16] = {};
  DWORD size = sizeof(threadingModel);
  // The InprocServer32 key must declare the Both threading model, so the object can be created in
  // and called from any apartment, as the thread test below does.
  EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE,
                           L"SOFTWARE\\Classes\\CLSID\\{B62A9F7D-4F97-4740-9EEE-3554F2AD2E4B}\\InprocServer32",
                           L"ThreadingModel", RRF_RT_REG_SZ, nullptr, threadingModel, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(threadingModel, L"Both");
}

// 8 threads times 25 calls give 200 GetAppInfo entries in the trace.
TEST_F(PlatformStandInTest, OneObjectServesManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 25;
  ScopedComStandIn standIn(ComClass::PlatformClient, folder_, "DeviceId=shared\n");
  auto client = createClient();
  ASSERT_TRUE(client);

  test::Watchdog watchdog;
  // The latch lets all threads go at once so their calls overlap.
  test::Latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads that never initialised COM run in the process's multithreaded apartment, as bus callbacks do.
      start.ArriveAndWait();
      for (int i = 0; i < kCallsEach; ++i) {
        // Each thread takes and drops its own reference around the call, so the reference count is
        // changed from many threads at once.
        client->AddRef();
        auto request = Bstr(kAppInfoRequest);
        Zephrane::UniqueBstr response;
        if (client->GetAppInfo(request.get(), response.put()) != S_OK ||
            std::wstring(response.get()) != L"[{\"deviceid\":\"shared\"}]") {
          // Each thread writes only its own slot of failures, so no lock is needed; the slots are
          // read after join.
          ++failures[t];
        }
        client->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  // AddRef returning 2 shows that every thread's AddRef was matched by its Release.
  EXPECT_EQ(client->AddRef(), 2u);
  client->Release();
  client.reset();

  const auto trace = standIn.Trace();
  EXPECT_EQ(standIn.Calls(L"GetAppInfo").size(), static_cast<std::size_t>(kThreads * kCallsEach));
  // The threads' releases never brought the count to zero; only the final reset did, so one
  // Release entry is traced.
  EXPECT_EQ(standIn.Calls(L"Release").size(), 1u);
  for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_LT(trace[i - 1].sequence, trace[i].sequence);
}

}  // namespace
