/*
 * Reads this device's id from the Yssel client. fetchDeviceId creates and initialises a client.
 * readDeviceId then sends a JSON "get" request for the application's info through GetAppInfo, and
 * takes the string member "deviceid" from the first element of the array that comes back. Every
 * failure logs and returns false, and the output is written only after the whole read has
 * succeeded.
 */
#include "harvelt/DeviceIdentifier.h"

#include "harvelt/ApplicationId.h"
#include "harvelt/BstrText.h"
#include "harvelt/JsonUtilities.h"
#include "harvelt/YsselClientAPI.h"
#include "support/etwlogging/LogMessage.h"

#include <memory>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"HarveltImpl";
constexpr wchar_t kReadFunction[] = L"Corvane::HarveltImpl::getDeviceAppInfo";

// {"application_id":"<application id>", "op":"get"}
std::wstring appInfoRequest() {
  return L"{" + (L"\"application_id\":\"" + kApplicationId + L"\", ") + L"\"op\":\"get\"" + L"}";
}

// The string member "deviceid" of an answer's element (the first member of that name); null when there is none.
const JsonValue* deviceIdOf(const JsonValue& element) {
  if (!element.IsObject()) return nullptr;
  const JsonValue::ConstMemberIterator member = element.FindMember(L"deviceid");
  if (member == element.MemberEnd() || !member->value.IsString()) return nullptr;
  return &member->value;
}

}  // namespace

bool fetchDeviceId(std::wstring& deviceId) {
  const auto client = std::make_shared<YsselClientAPI>();
  const HRESULT result = client->initialize();
  if (FAILED(result)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::getYsselClientID", 599,
              L"Failed to initialize YsselClientAPI, error code: 0x%08X", static_cast<unsigned int>(result));
    return false;
  }
  std::wstring readId;
  // The id is read into a local first, so a failed read leaves the caller's deviceId as it was.
  if (!readDeviceId(*client, readId)) return false;
  deviceId = std::move(readId);
  return true;
}

bool readDeviceId(YsselClientAPI& client, std::wstring& deviceId) {
  std::wstring responseText;
  {
    Zephrane::UniqueBstr request = makeBstr(appInfoRequest());
    Zephrane::UniqueBstr response;
    const HRESULT result = client.GetAppInfo(request.get(), response.put());
    // The request BSTR is freed right after the call. The response BSTR is freed at the end of the
    // block, once its text has been copied out.
    request.reset();
    if (FAILED(result)) {
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kReadFunction, 698, L"GetAppInfo failed with result 0x%08X",
                static_cast<unsigned int>(result));
      return false;
    }
    responseText = bstrText(response.get());
  }

  JsonDocument document;
  if (document.Parse(responseText.c_str()).HasParseError()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kReadFunction, 694, L"AppInfo JSON is invalid");
    return false;
  }
  // An object, or an empty array, is refused here. Only element 0 is examined, and any later
  // elements are ignored.
  if (!document.IsArray() || document.Empty()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kReadFunction, 690, L"AppInfo JSON is not in expected format");
    return false;
  }
  const JsonValue* found = deviceIdOf(document[0]);
  if (found == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kReadFunction, 686, L"Unable to get JSON element: deviceid");
    return false;
  }
  deviceId = found->GetString();
  return true;
}

}  // namespace Corvane
