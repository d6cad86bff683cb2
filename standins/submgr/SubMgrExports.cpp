// The in-process server of the subscription manager's factory class, created through the vendor's class-factory
// interface.

#include "standins/comsupport/KsClassObject.h"
#include "standins/comsupport/ModuleUsage.h"
#include "standins/submgr/SubscriptionManagerFactory.h"
#include "support/zephrane/ComHandles.h"

// Only CLSID_SubMgrFactory is served; any other class clears *object when it is given and fails
// with CLASS_E_CLASSNOTAVAILABLE.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!IsEqualCLSID(clsid, CLSID_SubMgrFactory)) {
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  const auto& type = SubMgrStandIn::SubscriptionManagerFactory::kClass;
  return ComStandIn::runGuarded([&] {
    // A fresh class object for each request; this local reference is released when the lambda
    // returns.
    Zephrane::UniqueComPtr<ComStandIn::KsClassObject> classObject(new ComStandIn::KsClassObject(type));
    return ComStandIn::handOutClassObject(type, classObject.get(), clsid, iid, object);
  });
}

// Unloading is allowed only while ModuleUsage counts no users.
STDAPI DllCanUnloadNow() { return ComStandIn::ModuleUsage::count() == 0 ? S_OK : S_FALSE; }
