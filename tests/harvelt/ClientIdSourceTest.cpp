/*
 * Tests how the module reads a device id from the platform client's application-information
 * answer. The first tests call the reading function directly with a scripted client. For each
 * answer they check the result, the output string, the one request sent and the log records. The
 * deep-nesting cases run in a child program so that a stack overflow cannot end this one. The last
 * tests drive the module's client-id step through a registered fake COM class, checking the stored
 * value, the request and that every COM object is released.
 */
#include "harvelt/HarveltImpl.h"
#include "moduleshared/YsselClientAPI.h"
#include "tests/harness/ChildTest.h"
#include "tests/harvelt/OpenHarvelt.h"
#include "tests/moduleshared/DeepJson.h"
#include "tests/moduleshared/ExpectRecords.h"
#include "tests/moduleshared/FakePlatformServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kReadFunction[] = L"Corvane::HarveltImpl::getDeviceAppInfo";
constexpr wchar_t kRequest[] = LR"({"application_id":"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80", "op":"get"})";

// Every record of the reading function is expected at level 4 from that function; only the last
// two fields, a number and the message, change between records.
test::LoggedRecord ReadRecord(std::uint32_t line, const std::wstring& message) {
  return {4, L"HarveltImpl", kReadFunction, line, message};
}

// A platform client that answers the application-information call as told, with no COM behind it.
class ScriptedClient : public Corvane::YsselClientAPI {
 public:
  ScriptedClient(HRESULT result, std::optional<std::wstring> response)
      : result_(result), response_(std::move(response)) {}

  // Records each request as text, hands back a fresh BSTR of the scripted answer or null, and
  // returns the scripted result whatever the answer, so a failing result can come with a
  // well-formed answer.
  HRESULT GetAppInfo(BSTR request, BSTR* response) override {
    requests.push_back(test::ArgumentText(request));
    *response = response_ ? ::SysAllocString(response_->c_str()) : nullptr;
    return result_;
  }

  std::vector<std::wstring> requests;

 private:
  HRESULT result_;
  std::optional<std::wstring> response_;
};

class DeviceIdentifierTest : public test::RecordingTest {};

TEST_F(DeviceIdentifierTest, ReadsTheDeviceIdOfTheAnswersFirstElement) {
  struct Case {
    HRESULT result;
    std::optional<std::wstring> response;
    std::optional<std::wstring> deviceId;  // none: refused
    std::vector<test::LoggedRecord> records;
  };
  const test::LoggedRecord invalid = ReadRecord(694, L"AppInfo JSON is invalid");
  const test::LoggedRecord notExpected = ReadRecord(690, L"AppInfo JSON is not in expected format");
  const test::LoggedRecord noDeviceId = ReadRecord(686, L"Unable to get JSON element: deviceid");
  // A success result other than S_OK still counts, and only the array's first element is looked
  // at. A repeated key yields its first value, an escaped NUL ends the value, a surrogate pair
  // becomes one character, and the key match is case-sensitive.
  const Case cases[] = {
      {S_OK, LR"([{"deviceid":"dev-1"}])", L"dev-1", {}},
      {S_FALSE, LR"( [ {"os":"w","deviceid":"dev-2"} , {"deviceid":"other"} ] )", L"dev-2", {}},
      {S_OK, LR"([{"deviceid":""}])", L"", {}},
      {S_OK, LR"([{"deviceid":"first","deviceid":"second"}])", L"first", {}},
      {S_OK, LR"([{"deviceid":"ab\u0000cd"}])", L"ab", {}},
      {S_OK, LR"([{"deviceid":"\ud83d\ude00"}])", L"\U0001F600", {}},
      {S_OK, L"[]", std::nullopt, {notExpected}},
      {S_OK, LR"({"deviceid":"dev-1"})", std::nullopt, {notExpected}},
      {S_OK, L"[5]", std::nullopt, {noDeviceId}},
      {S_OK, L"[{}]", std::nullopt, {noDeviceId}},
      {S_OK, LR"([{"deviceid":5}])", std::nullopt, {noDeviceId}},
      {S_OK, LR"([{"DeviceId":"dev-1"}])", std::nullopt, {noDeviceId}},
      {S_OK, LR"([{"other":"x"},{"deviceid":"dev-1"}])", std::nullopt, {noDeviceId}},
      {S_OK, L"not json", std::nullopt, {invalid}},
      {S_OK, L"", std::nullopt, {invalid}},
      // An escaped low surrogate without its high one is refused like any text that is not JSON.
      {S_OK, LR"([{"deviceid":"\udc00"}])", std::nullopt, {invalid}},
      {S_OK, LR"([{"deviceid":"a\udfffb"}])", std::nullopt, {invalid}},
      {S_OK, LR"([{"\udc00":"x","deviceid":"dev-1"}])", std::nullopt, {invalid}},
      {S_OK, std::nullopt, std::nullopt, {invalid}},
      {E_FAIL, LR"([{"deviceid":"dev-1"}])", std::nullopt,
       {ReadRecord(698, L"GetAppInfo failed with result 0x80004005")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.value_or(L"(null)"));
    test::TestLog().Clear();
    ScriptedClient client(c.result, c.response);
    // Starting from a sentinel shows that a refused answer leaves the output as it was.
    std::wstring deviceId = L"untouched";
    EXPECT_EQ(Corvane::HarveltImpl::getDeviceAppInfo(client, deviceId), c.deviceId.has_value());
    EXPECT_EQ(deviceId, c.deviceId.value_or(L"untouched"));
    // Each case expects exactly one request with the same text, whatever the answer.
    EXPECT_EQ(client.requests, std::vector<std::wstring>{kRequest});
    test::ExpectRecords(c.records);
  }
}

// Run only as a child of the test below: a stack overflow ends the child, not this test program.
TEST_F(DeviceIdentifierTest, DISABLED_ReadsADeepAnswerInTheChild) {
  struct Case {
    std::wstring response;
    std::optional<std::wstring> deviceId;  // none: refused
    std::vector<test::LoggedRecord> records;
  };
  // The first case puts the deep part after the wanted key, the second is deep with no key at all,
  // and the third is opening brackets that never close.
  const Case cases[] = {
      {LR"([{"deviceid":"dev-1","other":)" + test::NestedArrays(test::kDeepNesting) + L"}]", L"dev-1", {}},
      {test::NestedArrays(test::kDeepNesting), std::nullopt,
       {ReadRecord(686, L"Unable to get JSON element: deviceid")}},
      {std::wstring(test::kDeepNesting, L'['), std::nullopt, {ReadRecord(694, L"AppInfo JSON is invalid")}},
  };
  for (const Case& c : cases) {
    test::TestLog().Clear();
    ScriptedClient client(S_OK, c.response);
    std::wstring deviceId = L"untouched";
    EXPECT_EQ(Corvane::HarveltImpl::getDeviceAppInfo(client, deviceId), c.deviceId.has_value());
    EXPECT_EQ(deviceId, c.deviceId.value_or(L"untouched"));
    test::ExpectRecords(c.records);
  }
}

TEST_F(DeviceIdentifierTest, DeepAnswerIsReadWithoutExhaustingTheStack) {
  // The child runs the disabled test by its full name; the DISABLED_ prefix keeps it out of a
  // normal run of this program.
  EXPECT_TRUE(test::PassesInChildProcess(L"DeviceIdentifierTest.DISABLED_ReadsADeepAnswerInTheChild"));
}

TEST_F(DeviceIdentifierTest, AnswerIsFreedOnEveryPath) {
  test::ComApartment apartment;
  // Both a success and a failure are tried, since the answer string comes back in either case.
  for (const HRESULT result : {S_OK, E_FAIL}) {
    ScriptedClient client(result, LR"([{"deviceid":"dev-1"}])");
    test::TaskMemorySpy spy;
    std::wstring deviceId;
    Corvane::HarveltImpl::getDeviceAppInfo(client, deviceId);
    // Nothing the spy tracks may be left outstanding once getDeviceAppInfo returns, whichever
    // result the client gave.
    EXPECT_EQ(spy.outstanding(), 0) << std::hex << result;
  }
}

class ClientIdSourceTest : public test::RecordingTest {
 protected:
  // Members are made in declaration order and destroyed in reverse, so the COM apartment exists
  // before the script and the module and outlives both.
  test::ComApartment apartment;
  test::PlatformClientScript script;
  test::OpenHarvelt module;
};

TEST_F(ClientIdSourceTest, AsksThePlatformClientAndLetsItGo) {
  script.appInfoResponse = LR"([{"deviceid":"dev-1"}])";
  test::RegisteredPlatformClient registered(script);
  module.getYsselClientID();
  EXPECT_EQ(module.Data()[L"client_id"], L"dev-1");
  EXPECT_EQ(script.appInfoRequests, std::vector<std::wstring>{kRequest});
  // liveObjects back at zero shows the module released the client it created.
  EXPECT_EQ(script.liveObjects, 0);
  test::ExpectRecords({});

  script.appInfoResult = E_ACCESSDENIED;
  // A sentinel in the data shows the failed read leaves the key alone.
  module.Data()[L"client_id"] = L"untouched";
  module.getYsselClientID();
  EXPECT_EQ(module.Data()[L"client_id"], L"untouched");
  EXPECT_EQ(script.liveObjects, 0);
  test::ExpectRecords({ReadRecord(698, L"GetAppInfo failed with result 0x80070005")});
}

TEST_F(ClientIdSourceTest, ClientThatCannotBeCreatedIsReported) {
  const struct {
    bool registered;
    HRESULT createResult;
    const wchar_t* record;
  } cases[] = {
      {false, S_OK, L"Failed to initialize YsselClientAPI, error code: 0x80040154"},
      {true, E_ACCESSDENIED, L"Failed to initialize YsselClientAPI, error code: 0x80070005"},
  };
  // An unregistered class fails creation with REGDB_E_CLASSNOTREG, 0x80040154; a registered one is
  // made to fail with the scripted result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    test::TestLog().Clear();
    // The optional registration ends with each iteration, so the next case starts unregistered.
    std::optional<test::RegisteredPlatformClient> registered;
    if (c.registered) {
      registered.emplace(script);
      registered->classObject.createResult = c.createResult;
    }
    // Clearing the data first lets the count check show that no client_id key was added.
    module.Data().clear();
    module.getYsselClientID();
    EXPECT_EQ(module.Data().count(L"client_id"), 0u) << "the key is not touched";
    test::ExpectRecords({{4, L"HarveltImpl", L"Corvane::HarveltImpl::getYsselClientID", 599, c.record}});
  }
}

}  // namespace
