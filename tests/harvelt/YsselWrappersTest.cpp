/*
 * Runs one typed life-cycle suite against both YsselClientAPI and YsselGenericCacheObjectAPI, then
 * checks each wrapper's own calls. Each traits struct names four things the typed tests rely on:
 * the wrapper, the fake script that records calls and counts live service objects, the
 * registration that serves the class from that script, and one call to make. Service objects come
 * only from that registration. So each test registers before initialize, except where a missing
 * class is the case under test.
 */
#include "harvelt/YsselClientAPI.h"
#include "harvelt/YsselGenericCacheObjectAPI.h"
#include "tests/harvelt/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The two wrappers share their life cycle; each has its own call.
struct ClientWrapper {
  using Wrapper = Corvane::YsselClientAPI;
  using Script = test::PlatformClientScript;
  using Registered = test::RegisteredPlatformClient;
  // Passes a null request and frees the response locally; only the returned status and the
  // script's request count matter to the suite.
  static HRESULT Call(Wrapper& wrapper) {
    BSTR response = nullptr;
    const HRESULT result = wrapper.GetAppInfo(nullptr, &response);
    ::SysFreeString(response);
    return result;
  }
  static std::size_t Calls(const Script& script) { return script.appInfoRequests.size(); }
};

struct CacheWrapper {
  using Wrapper = Corvane::YsselGenericCacheObjectAPI;
  using Script = test::CacheObjectScript;
  using Registered = test::RegisteredCacheObject;
  static HRESULT Call(Wrapper& wrapper) {
    BSTR data = nullptr;
    const HRESULT result = wrapper.GetData(nullptr, nullptr, &data);
    ::SysFreeString(data);
    return result;
  }
  static std::size_t Calls(const Script& script) { return script.requests.size(); }
};

// Each typed test gets a fresh apartment and script, so the counts start from zero.
template <typename Traits>
class YsselWrapperTest : public ::testing::Test {
 protected:
  test::ComApartment apartment;
  typename Traits::Script script;
};

using Wrappers = ::testing::Types<ClientWrapper, CacheWrapper>;
TYPED_TEST_SUITE(YsselWrapperTest, Wrappers);

TYPED_TEST(YsselWrapperTest, HoldsOneServiceObjectFromInitializeToRelease) {
  typename TypeParam::Registered registered(this->script);
  auto wrapper = std::make_shared<typename TypeParam::Wrapper>();
  EXPECT_FALSE(wrapper->isInitialized());
  ASSERT_EQ(wrapper->initialize(), S_OK);
  EXPECT_TRUE(wrapper->isInitialized());
  EXPECT_EQ(this->script.liveObjects, 1);

  // A second initialize while an object is held is refused, rather than replacing or leaking that
  // object.
  EXPECT_EQ(wrapper->initialize(), E_UNEXPECTED);
  EXPECT_EQ(this->script.liveObjects, 1) << "a second initialize keeps the first object";
  EXPECT_EQ(TypeParam::Call(*wrapper), S_OK);
  EXPECT_EQ(TypeParam::Calls(this->script), 1u);

  wrapper->release();
  EXPECT_FALSE(wrapper->isInitialized());
  EXPECT_EQ(this->script.liveObjects, 0);
  // Release is called again on an already empty wrapper, and the wrapper must still initialize
  // afterwards.
  wrapper->release();

  ASSERT_EQ(wrapper->initialize(), S_OK) << "a released wrapper starts again";
  // Destroying a wrapper that still holds an object must drop that object; with make_shared, reset
  // ends the wrapper's life here.
  wrapper.reset();
  EXPECT_EQ(this->script.liveObjects, 0) << "destruction releases the object";
}

TYPED_TEST(YsselWrapperTest, CallWithoutAnObjectIsRefusedWithoutReachingTheService) {
  typename TypeParam::Registered registered(this->script);
  typename TypeParam::Wrapper wrapper;
  // Checked both before any initialize and after release; the script shows that neither call
  // reached the service.
  EXPECT_EQ(TypeParam::Call(wrapper), E_POINTER);
  ASSERT_EQ(wrapper.initialize(), S_OK);
  wrapper.release();
  EXPECT_EQ(TypeParam::Call(wrapper), E_POINTER);
  EXPECT_EQ(TypeParam::Calls(this->script), 0u);
}

TYPED_TEST(YsselWrapperTest, FailedCreationIsReturnedAndLeavesTheWrapperEmpty) {
  typename TypeParam::Wrapper wrapper;
  // Before any registration the class cannot be created, and the creation error comes back
  // unchanged.
  EXPECT_EQ(wrapper.initialize(), REGDB_E_CLASSNOTREG) << "nothing serves the class";
  EXPECT_FALSE(wrapper.isInitialized());

  typename TypeParam::Registered registered(this->script);
  registered.classObject.createResult = E_ACCESSDENIED;
  EXPECT_EQ(wrapper.initialize(), E_ACCESSDENIED);
  EXPECT_FALSE(wrapper.isInitialized());

  registered.classObject.createResult = S_OK;
  // Creation reports S_OK but yields a null pointer, which the wrapper must turn into E_POINTER
  // while staying empty.
  registered.classObject.createsNothing = true;
  EXPECT_EQ(wrapper.initialize(), E_POINTER) << "success without an object";
  EXPECT_FALSE(wrapper.isInitialized());
}

class YsselCallsTest : public ::testing::Test {
 protected:
  test::ComApartment apartment;
};

TEST_F(YsselCallsTest, ClientCallsReachTheirSlotsWithArgumentsAndResultsUnchanged) {
  test::PlatformClientScript script;
  script.appInfoResult = S_FALSE;
  script.appInfoResponse = L"answer";
  script.enrollmentResult = 0x80070057;
  test::RegisteredPlatformClient registered(script);
  Corvane::YsselClientAPI client;
  ASSERT_EQ(client.initialize(), S_OK);

  const Zephrane::UniqueBstr request(::SysAllocString(L"request"));
  Zephrane::UniqueBstr response;
  // S_FALSE and the response both come back as the fake set them, and the request text arrives
  // exactly as sent.
  EXPECT_EQ(client.GetAppInfo(request.get(), response.put()), S_FALSE);
  EXPECT_EQ(test::ArgumentText(response.get()), L"answer");
  EXPECT_EQ(script.appInfoRequests, std::vector<std::wstring>{L"request"});

  const Zephrane::UniqueBstr application(::SysAllocString(L"app"));
  const Zephrane::UniqueBstr record(::SysAllocString(L"{}"));
  // The fake's error result and the flag value both pass through without change.
  EXPECT_EQ(client.SendEnrollmentData(application.get(), record.get(), 0x1234), 0x80070057);
  ASSERT_EQ(script.enrollments.size(), 1u);
  EXPECT_EQ(script.enrollments[0].applicationId, L"app");
  EXPECT_EQ(script.enrollments[0].record, L"{}");
  EXPECT_EQ(script.enrollments[0].flag, 0x1234);
}

TEST_F(YsselCallsTest, CacheCallReachesItsSlotWithArgumentsAndResultUnchanged) {
  test::CacheObjectScript script;
  script.getDataResult = S_FALSE;
  script.data = L"cohort";
  test::RegisteredCacheObject registered(script);
  Corvane::YsselGenericCacheObjectAPI cache;
  ASSERT_EQ(cache.initialize(), S_OK);

  const Zephrane::UniqueBstr application(::SysAllocString(L"app"));
  const Zephrane::UniqueBstr name(::SysAllocString(L"name"));
  Zephrane::UniqueBstr data;
  EXPECT_EQ(cache.GetData(application.get(), name.get(), data.put()), S_FALSE);
  EXPECT_EQ(test::ArgumentText(data.get()), L"cohort");
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_EQ(script.requests[0].applicationId, L"app");
  EXPECT_EQ(script.requests[0].objectName, L"name");
}

}  // namespace
