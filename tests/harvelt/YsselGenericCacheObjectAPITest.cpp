/*
 * Runs the shared wrapper life-cycle suite against YsselGenericCacheObjectAPI. It also checks that
 * GetData forwards its arguments and its result unchanged to the registered fake cache object.
 */
#include "harvelt/YsselGenericCacheObjectAPI.h"
#include "tests/moduleshared/FakePlatformServer.h"
#include "tests/moduleshared/PlatformWrapperTest.h"

#include <gtest/gtest.h>

namespace {

struct CacheWrapper {
  using Wrapper = Corvane::YsselGenericCacheObjectAPI;
  using Script = test::CacheObjectScript;
  using Registered = test::RegisteredCacheObject;
  // Passes null application and object names and frees whatever BSTR comes back, so the suite can
  // count calls without leaking.
  static HRESULT Call(Wrapper& wrapper) {
    BSTR data = nullptr;
    const HRESULT result = wrapper.GetData(nullptr, nullptr, &data);
    ::SysFreeString(data);
    return result;
  }
  static std::size_t Calls(const Script& script) { return script.requests.size(); }
};

}  // namespace

// The suite is instantiated in its own namespace, where its registration lives.
namespace test {
// Instantiated inside test, where the typed suite is registered; CacheWrapper is qualified with ::
// because it lives in this file's unnamed namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(PlatformCache, PlatformWrapperTest, ::CacheWrapper);
}  // namespace test

namespace {

TEST(YsselGenericCacheObjectAPITest, CallReachesItsSlotWithArgumentsAndResultUnchanged) {
  test::ComApartment apartment;
  test::CacheObjectScript script;
  script.getDataResult = S_FALSE;
  script.data = L"cohort";
  test::RegisteredCacheObject registered(script);
  Corvane::YsselGenericCacheObjectAPI cache;
  ASSERT_EQ(cache.initialize(), S_OK);

  const Zephrane::UniqueBstr application(::SysAllocString(L"app"));
  const Zephrane::UniqueBstr name(::SysAllocString(L"name"));
  Zephrane::UniqueBstr data;
  // S_FALSE is a success code distinct from S_OK, so getting it back shows the result is passed
  // through untouched.
  EXPECT_EQ(cache.GetData(application.get(), name.get(), data.put()), S_FALSE);
  EXPECT_EQ(test::ArgumentText(data.get()), L"cohort");
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_EQ(script.requests[0].applicationId, L"app");
  EXPECT_EQ(script.requests[0].objectName, L"name");
}

}  // namespace
