#pragma once

#include "standins/comsupport/ComSettings.h"
#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>

namespace ComStandIn {

// One COM class of a stand-in: its name (its settings key below kSettingsKey, and the trace's word for it), what its
// settings file may hold, and how an object is made.
struct StandInClass {
  const wchar_t* name;
  const SettingsSchema* schema;
  // A new object made with these settings, holding one reference for the caller; number is set to the object's
  // number in the trace. May throw std::bad_alloc.
  IUnknown* (*make)(const ComSettings& settings, unsigned& number);
};

// StandInClass::make for a traced object class (TracedComObject) made from its settings alone.
template <typename Object>
IUnknown* makeTraced(const ComSettings& settings, unsigned& number) {
  auto* object = new Object(settings);
  number = object->number();
  return object;
}

// The work of a class object's CreateInstance: reads the class's settings afresh, honours the result they force on
// "CreateInstance", makes an object and asks it for iid; writes one trace line ("CreateInstance", the interface and
// the result, under the new object's number). *object is null unless the result is S_OK; E_POINTER for a null object.
HRESULT createObject(const StandInClass& type, REFIID iid, void** object) noexcept;

// The work of DllGetClassObject once the class is known: asks the class object for iid and writes one trace line
// ("DllGetClassObject", the class and the interface, the result). *object is null unless the result is S_OK.
HRESULT handOutClassObject(const StandInClass& type, IUnknown* classObject, REFCLSID clsid, REFIID iid,
                           void** object) noexcept;

}  // namespace ComStandIn
