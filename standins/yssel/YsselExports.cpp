// The in-process server of the platform client and the platform cache object.

#include "standins/comsupport/ClassFactory.h"
#include "standins/comsupport/ModuleUsage.h"
#include "standins/yssel/PlatformCache.h"
#include "standins/yssel/PlatformClient.h"
#include "support/zephrane/ComHandles.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  const ComStandIn::StandInClass* type = nullptr;
  if (IsEqualCLSID(clsid, CLSID_YsselClient)) type = &YsselStandIn::PlatformClient::kClass;
  if (IsEqualCLSID(clsid, CLSID_YsselGenericCacheObject)) type = &YsselStandIn::PlatformCache::kClass;
  if (type == nullptr) {
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return ComStandIn::runGuarded([&] {
    Zephrane::UniqueComPtr<ComStandIn::ClassFactory> factory(new ComStandIn::ClassFactory(*type));
    return ComStandIn::handOutClassObject(*type, factory.get(), clsid, iid, object);
  });
}

STDAPI DllCanUnloadNow() { return ComStandIn::ModuleUsage::count() == 0 ? S_OK : S_FALSE; }
