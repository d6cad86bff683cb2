/*
 * Hands CreateInstance to createObject, and decides whether either factory interface is answered
 * by reloading the class's settings on every query.
 */
#include "standins/comsupport/KsClassObject.h"

#include "standins/comsupport/ModuleUsage.h"

namespace ComStandIn {

HRESULT KsClassObject::CreateInstance(REFIID iid, IUnknown** object) {
  return createObject(type_, iid, reinterpret_cast<void**>(object));
}

bool KsClassObject::answers(REFIID iid) const {
  ModuleUsage::noteActivity();
  const bool primary = IsEqualIID(iid, IID_IKsClassFactory);
  if (!primary && !IsEqualIID(iid, IID_IKsClassFactoryFallback)) return false;
  ComSettings settings;
  // Unreadable or refused settings refuse both factory interfaces, whatever the switches would
  // have said.
  if (FAILED(ComSettings::load(type_.name, *type_.schema, settings))) return false;
  return settings.switchOn(primary ? kPrimarySwitch : kFallbackSwitch, true);
}

}  // namespace ComStandIn
