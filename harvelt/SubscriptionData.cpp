#include "harvelt/HarveltImpl.h"

#include "common/DataKeys.h"
#include "harvelt/ComCreation.h"
#include "harvelt/KsObjReg_Helper.h"
#include "moduleshared/BstrText.h"
#include "moduleshared/VendorInterfaces.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/ComHandles.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"HarveltImpl";
constexpr wchar_t kGatherFunction[] = L"Corvane::HarveltImpl::gatherSubscriptionData";

// A subscription property, the data key it feeds, the line of the record that says it could not be read, and
// whether its value is then "false" rather than empty.
struct PropertySource {
  const wchar_t* property;
  const std::wstring& dataKey;
  std::uint32_t failureLine;
  bool falseWhenUnread = false;
};

// Read before the SKU, in this order.
const PropertySource kPropertiesBeforeSku[] = {
    {L"trial", kIsTrialKey, 400, true},
    {L"package_id", kPackageIdKey, 407},
    {L"flex_pkg_id", kFlexPackageIdKey, 414},
    {L"expiry_dt", kExpiryDateKey, 421},
    {L"extended_expiry_dt", kExtendedExpiryDateKey, 428},
};
// Read after the SKU and before the culture, in this order.
const PropertySource kPropertiesAfterSku[] = {
    {L"product_key", kProductKeyKey, 441},
    {L"accnt_id", kAccountIdKey, 448},
    {L"segmentid", kSegmentIdKey, 453},
    {L"segmenttypeid", kSegmentTypeIdKey, 458},
    {L"segmenttypeconfigid", kSegmentTypeConfigIdKey, 463},
    {L"installed", kInstalledDateKey, 469},
};
const PropertySource kLanguageProperty = {L"applang", kLanguageIdKey, 478};
const PropertySource kAffiliateProperty = {L"affid", kAffiliateIdKey, 484};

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

// The subscription manager of an installed application: the factory is made through the vendor's class factory and
// asked for the application's manager. Null, with record 1 for a factory that cannot be made and no record
// otherwise, when there is none.
Zephrane::UniqueComPtr<ISubMgr> subMgrOf(const std::wstring& applicationCode) {
  Zephrane::UniqueComPtr<ISubMgrFactory> factory;
  HRESULT result = createComInstance(CLSID_SubMgrFactory, nullptr, CLSCTX_ALL, IID_ISubMgrFactory, factory.putVoid(),
                                     true);
  // A creation that succeeds without an object is no factory either.
  if (SUCCEEDED(result) && !factory) result = E_POINTER;
  if (FAILED(result)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kGatherFunction, 508,
              L"Failed to create sub manager object, error code: 0x%08X", static_cast<unsigned int>(result));
    return {};
  }
  Zephrane::UniqueVariant status;
  Zephrane::UniqueComPtr<IUnknown> object;
  {
    const Zephrane::UniqueBstr code = makeBstr(applicationCode);
    result = factory->GetSubMgr(code.get(), 0, zeroedStatus(status), object.put());
  }
  Zephrane::UniqueComPtr<ISubMgr> subMgr;
  if (!subMgrSucceeded(result, status) || !object) return subMgr;
  if (FAILED(object->QueryInterface(IID_ISubMgr, subMgr.putVoid()))) subMgr.reset();
  return subMgr;
}

}  // namespace

void HarveltImpl::gatherSubscriptionData() {
  std::wstring iptFlag;
  getSubscriptionIPTData(iptFlag);
  getSubscriptionEULADate();
  const std::wstring applicationCode = selectInstalledAppCode();
  if (applicationCode.empty()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kGatherFunction, 513,
              L"Failed to get random installed app to do querys against SubMgr with");
    return;
  }
  const Zephrane::UniqueComPtr<ISubMgr> subMgr = subMgrOf(applicationCode);
  if (!subMgr) return;

  std::vector<std::pair<const std::wstring*, std::wstring>> values;
  const auto readProperty = [&](const PropertySource& source) {
    std::wstring value;
    if (!getSubscriptionPropertyString(*subMgr.get(), source.property, value)) {
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kGatherFunction, source.failureLine,
                source.falseWhenUnread ? L"Defaulting to false for '%s'" : L"Defaulting to empty for '%s'",
                source.dataKey.c_str());
      if (source.falseWhenUnread) value = L"false";
    }
    values.emplace_back(&source.dataKey, std::move(value));
  };
  for (const PropertySource& source : kPropertiesBeforeSku) readProperty(source);
  std::wstring sku;
  getSubscriptionSKUData(sku);
  _data[kSkuKey] = std::move(sku);
  for (const PropertySource& source : kPropertiesAfterSku) readProperty(source);

  std::wstring language;
  if (getCultureFromRegistry(language) && !language.empty()) {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kGatherFunction, 475, L"Got Value from registry. ");
  } else if (!getSubscriptionPropertyString(*subMgr.get(), kLanguageProperty.property, language)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kGatherFunction, kLanguageProperty.failureLine,
              L"Defaulting to empty for '%s'", kLanguageProperty.dataKey.c_str());
  }
  values.emplace_back(&kLanguageIdKey, std::move(language));
  readProperty(kAffiliateProperty);

  values.emplace_back(&kIsIptKey, std::move(iptFlag));
  for (auto& value : values) _data[*value.first] = std::move(value.second);
}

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
