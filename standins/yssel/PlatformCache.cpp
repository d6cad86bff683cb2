#include "standins/yssel/PlatformCache.h"

#include "standins/comsupport/TraceText.h"

#include <string>

namespace YsselStandIn {

namespace {

ComStandIn::SettingsSchema schema() {
  ComStandIn::SettingsSchema schema;
  schema.methods = {L"CreateInstance", L"GetData"};
  schema.keyedTextPrefixes = {L"Object."};
  return schema;
}

const ComStandIn::SettingsSchema kSchema = schema();

bool isEmpty(const wchar_t* text) { return text == nullptr || text[0] == L'\0'; }

}  // namespace

const ComStandIn::StandInClass PlatformCache::kClass = {L"PlatformCache", &kSchema,
                                                        &ComStandIn::makeTraced<PlatformCache>};

HRESULT PlatformCache::GetData(BSTR applicationId, BSTR objectName, BSTR* data) {
  const std::wstring arguments = L"applicationId=" + ComStandIn::bstrText(applicationId) +
                                 L" objectName=" + ComStandIn::bstrText(objectName);
  return calls_.call(L"GetData", arguments, [&](std::wstring& output) {
    if (data == nullptr) return E_POINTER;
    if (isEmpty(applicationId) || isEmpty(objectName)) return E_INVALIDARG;
    const std::wstring* text = nullptr;
    const auto objects = calls_.settings().keyed(L"Object.");
    for (const auto& object : objects) {
      if (object.first == objectName) text = &object.second;
    }
    if (text == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *data = ::SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    if (*data == nullptr) return E_OUTOFMEMORY;
    output = L"data=" + ComStandIn::bstrText(*data);
    return S_OK;
  });
}

}  // namespace YsselStandIn
