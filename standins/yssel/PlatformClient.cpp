#include "standins/yssel/PlatformClient.h"

#include "standins/common/TraceWriter.h"
#include "standins/comsupport/TraceText.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace YsselStandIn {

namespace {

using Utf16 = rapidjson::UTF16<wchar_t>;
using Document = rapidjson::GenericDocument<Utf16>;

ComStandIn::SettingsSchema schema() {
  ComStandIn::SettingsSchema schema;
  schema.methods = {L"CreateInstance", L"GetAppInfo", L"SendEnrollmentData"};
  schema.texts = {L"DeviceId", L"AppInfoResponse"};
  return schema;
}

const ComStandIn::SettingsSchema kSchema = schema();

bool isNonEmptyText(const Document& document, const wchar_t* name) {
  const auto member = document.FindMember(name);
  return member != document.MemberEnd() && member->value.IsString() && member->value.GetStringLength() > 0;
}

bool isAppInfoRequest(const wchar_t* request) {
  if (request == nullptr) return false;
  Document document;
  document.Parse(request);
  if (document.HasParseError() || !document.IsObject() || !isNonEmptyText(document, L"application_id")) {
    return false;
  }
  const auto op = document.FindMember(L"op");
  return op != document.MemberEnd() && op->value.IsString() && std::wstring(op->value.GetString()) == L"get";
}

}  // namespace

const ComStandIn::StandInClass PlatformClient::kClass = {L"PlatformClient", &kSchema,
                                                         &ComStandIn::makeTraced<PlatformClient>};

std::wstring PlatformClient::appInfo() const {
  if (const std::wstring* response = calls_.settings().text(L"AppInfoResponse")) return *response;
  rapidjson::GenericStringBuffer<Utf16> buffer;
  rapidjson::Writer<rapidjson::GenericStringBuffer<Utf16>, Utf16, Utf16> writer(buffer);
  writer.StartArray();
  if (const std::wstring* deviceId = calls_.settings().text(L"DeviceId")) {
    writer.StartObject();
    writer.Key(L"deviceid");
    writer.String(deviceId->c_str(), static_cast<rapidjson::SizeType>(deviceId->size()));
    writer.EndObject();
  }
  writer.EndArray();
  return buffer.GetString();
}

HRESULT PlatformClient::GetAppInfo(BSTR request, BSTR* response) {
  return calls_.call(L"GetAppInfo", L"request=" + ComStandIn::bstrText(request), [&](std::wstring& output) {
    if (response == nullptr) return E_POINTER;
    if (!isAppInfoRequest(request)) return E_INVALIDARG;
    const std::wstring answer = appInfo();
    *response = ::SysAllocStringLen(answer.data(), static_cast<UINT>(answer.size()));
    if (*response == nullptr) return E_OUTOFMEMORY;
    output = L"response=" + ComStandIn::bstrText(*response);
    return S_OK;
  });
}

HRESULT PlatformClient::SendEnrollmentData(BSTR applicationId, BSTR record, VARIANT_BOOL flag) {
  const std::wstring arguments = L"applicationId=" + ComStandIn::bstrText(applicationId) +
                                 L" record=" + ComStandIn::bstrText(record) + L" flag=" +
                                 StandIn::TraceWriter::hex(static_cast<USHORT>(flag));
  return calls_.call(L"SendEnrollmentData", arguments, [&](std::wstring&) {
    if (applicationId == nullptr || applicationId[0] == L'\0' || record == nullptr) return E_INVALIDARG;
    return S_OK;
  });
}

}  // namespace YsselStandIn
