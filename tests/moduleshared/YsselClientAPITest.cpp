/*
 * Runs the shared wrapper life-cycle suite against YsselClientAPI, with ClientWrapper telling the
 * suite how to make its one call and count what the fake service received. A separate test then
 * checks that GetAppInfo and SendEnrollmentData reach the fake service with their arguments intact
 * and return its results unchanged.
 */
#include "moduleshared/YsselClientAPI.h"
#include "tests/moduleshared/FakePlatformServer.h"
#include "tests/moduleshared/PlatformWrapperTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ClientWrapper {
  using Wrapper = Corvane::YsselClientAPI;
  using Script = test::PlatformClientScript;
  using Registered = test::RegisteredPlatformClient;
  // Passes a null request and frees whatever response comes back; SysFreeString accepts a null
  // BSTR, so a refused call leaks nothing.
  static HRESULT Call(Wrapper& wrapper) {
    BSTR response = nullptr;
    const HRESULT result = wrapper.GetAppInfo(nullptr, &response);
    ::SysFreeString(response);
    return result;
  }
  static std::size_t Calls(const Script& script) { return script.appInfoRequests.size(); }
};

}  // namespace

// The suite is instantiated in its own namespace, where its registration lives.
namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(PlatformClient, PlatformWrapperTest, ::ClientWrapper);
}  // namespace test

namespace {

TEST(YsselClientAPITest, CallsReachTheirSlotsWithArgumentsAndResultsUnchanged) {
  test::ComApartment apartment;
  test::PlatformClientScript script;
  // Results other than S_OK make it plain whether the service's own answer is passed through or
  // replaced by a default.
  script.appInfoResult = S_FALSE;
  script.appInfoResponse = L"answer";
  script.enrollmentResult = 0x80070057;
  test::RegisteredPlatformClient registered(script);
  Corvane::YsselClientAPI client;
  ASSERT_EQ(client.initialize(), S_OK);

  const Zephrane::UniqueBstr request(::SysAllocString(L"request"));
  Zephrane::UniqueBstr response;
  EXPECT_EQ(client.GetAppInfo(request.get(), response.put()), S_FALSE);
  EXPECT_EQ(test::ArgumentText(response.get()), L"answer");
  EXPECT_EQ(script.appInfoRequests, std::vector<std::wstring>{L"request"});

  const Zephrane::UniqueBstr application(::SysAllocString(L"app"));
  const Zephrane::UniqueBstr record(::SysAllocString(L"{}"));
  // The status comes back exactly as the service set it, and the flag reaches the service
  // unchanged.
  EXPECT_EQ(client.SendEnrollmentData(application.get(), record.get(), 0x1234), 0x80070057);
  ASSERT_EQ(script.enrollments.size(), 1u);
  EXPECT_EQ(script.enrollments[0].applicationId, L"app");
  EXPECT_EQ(script.enrollments[0].record, L"{}");
  EXPECT_EQ(script.enrollments[0].flag, 0x1234);
}

}  // namespace
