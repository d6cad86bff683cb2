/*
 * Does the shared work of class objects and DllGetClassObject: each entry checks and clears the
 * out pointer, runs its body under runGuarded and appends one trace line with the result to the
 * trace file named in the class's settings.
 */
#include "standins/comsupport/StandInClass.h"

#include "standins/comsupport/CallTracer.h"
#include "support/zephrane/ComHandles.h"

#include <string>

namespace ComStandIn {

namespace {

std::wstring traceFileOf(const StandInClass& type) {
  ComSettings settings;
  // The load result is ignored because a failed load still keeps the trace file, so a refused
  // settings file still gets its line.
  ComSettings::load(type.name, *type.schema, settings);
  return settings.traceFile();
}

}  // namespace

HRESULT createObject(const StandInClass& type, REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return runGuarded([&] {
    ComSettings settings;
    HRESULT result = ComSettings::load(type.name, *type.schema, settings);
    if (SUCCEEDED(result)) result = settings.forcedResult(L"CreateInstance");
    // Stays 0 when no object is made, so a refused or failed creation is traced under number 0.
    unsigned number = 0;
    if (result == S_OK) {
      Zephrane::UniqueComPtr<IUnknown> created(type.make(settings, number));
      result = created->QueryInterface(iid, object);
    }
    CallTracer::traceOnce(settings.traceFile(), number, L"CreateInstance", L"iid=" + guidText(iid),
                          hresultText(result));
    return result;
  });
}

HRESULT handOutClassObject(const StandInClass& type, IUnknown* classObject, REFCLSID clsid, REFIID iid,
                           void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return runGuarded([&] {
    const HRESULT result = classObject->QueryInterface(iid, object);
    CallTracer::traceOnce(traceFileOf(type), 0, L"DllGetClassObject",
                          L"clsid=" + guidText(clsid) + L" iid=" + guidText(iid), hresultText(result));
    return result;
  });
}

}  // namespace ComStandIn
