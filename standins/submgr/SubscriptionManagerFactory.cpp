#include "standins/submgr/SubscriptionManagerFactory.h"

#include "standins/comsupport/TraceText.h"
#include "standins/submgr/SubMgrSettings.h"
#include "standins/submgr/SubscriptionManager.h"

#include <string>

namespace SubMgrStandIn {

const ComStandIn::StandInClass SubscriptionManagerFactory::kClass = {
    L"SubscriptionManager", &SubMgrSettings::schema(), &ComStandIn::makeTraced<SubscriptionManagerFactory>};

HRESULT SubscriptionManagerFactory::GetSubscriptionManager(BSTR applicationCode, LONG reserved, VARIANT* status,
                                                           IUnknown** manager) {
  const std::wstring arguments =
      L"applicationCode=" + ComStandIn::bstrText(applicationCode) + L" reserved=" + std::to_wstring(reserved);
  return calls_.call(L"GetSubscriptionManager", arguments, [&](std::wstring& output) {
    if (status == nullptr || manager == nullptr) return E_POINTER;
    if (applicationCode == nullptr || applicationCode[0] == L'\0' || reserved != 0) return E_INVALIDARG;
    const SubMgrSettings settings(calls_.settings());
    if (!settings.knowsApplication(applicationCode)) {
      settings.writeStatus(status, SUBMGR_STATUS_UNKNOWN_APPLICATION);
      *manager = nullptr;
    } else {
      auto* created = new SubscriptionManager(calls_.settings(), applicationCode);
      settings.writeStatus(status, SUBMGR_STATUS_SUCCESS);
      *manager = created;
      output = L"manager=" + std::to_wstring(created->number());
    }
    output = L"status=" + ComStandIn::variantText(status) + (output.empty() ? L"" : L" " + output);
    return S_OK;
  });
}

}  // namespace SubMgrStandIn
