#include "harvelt/HarveltImpl.h"

#include "harvelt/BstrText.h"
#include "harvelt/VendorInterfaces.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/ComHandles.h"

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"HarveltImpl";

// A status VARIANT for a subscription-manager call, zeroed whole: a server that leaves it untouched, or fills a
// type narrower than 32 bits, is then never read as uninitialised memory.
VARIANT* zeroedStatus(Zephrane::UniqueVariant& status) {
  VARIANT* slot = status.put();
  ::ZeroMemory(slot, sizeof(*slot));
  return slot;
}

// Whether a subscription-manager call did its work: a result that is not a failure and the manager's success in
// the status, read as a 32-bit integer whatever its type tag.
bool subMgrSucceeded(HRESULT result, const Zephrane::UniqueVariant& status) {
  return SUCCEEDED(result) && status.get().lVal == kSubMgrStatusSuccess;
}

}  // namespace

bool HarveltImpl::getSubscriptionPropertyString(ISubMgr& subMgr, const std::wstring& name, std::wstring& value) {
  Zephrane::UniqueVariant status;
  Zephrane::UniqueVariant property;
  HRESULT result = S_OK;
  {
    const Zephrane::UniqueBstr propertyName = makeBstr(name);
    result = subMgr.GetProperty(propertyName.get(), zeroedStatus(status), property.put());
  }
  if (subMgrSucceeded(result, status) && property.get().vt == VT_BSTR) {
    const BSTR text = property.get().bstrVal;
    value = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    return true;
  }
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::getSubscriptionPropertyString", 191,
            L"Failed to get property \"%s\" from SubMgr", name.c_str());
  return false;
}

}  // namespace Corvane
