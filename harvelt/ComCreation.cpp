/*
 * Creates COM objects either with CoCreateInstance or through the vendor's IKsClassFactory, which
 * CoGetClassObject hands out. A second, fallback interface identifier is tried when the first is
 * refused. Both public functions check the output slot and clear it before any COM call.
 */
#include "harvelt/ComCreation.h"

#include "moduleshared/VendorInterfaces.h"
#include "support/zephrane/ComHandles.h"

namespace Corvane {
namespace {

HRESULT createThroughFactory(REFCLSID clsid, DWORD classContext, REFIID iid, void** object) {
  Zephrane::UniqueComPtr<IKsClassFactory> factory;
  // The factory is held in a UniqueComPtr, so it is released on every return path; putVoid hands
  // out its slot.
  HRESULT result = ::CoGetClassObject(clsid, classContext, nullptr, IID_IKsClassFactory, factory.putVoid());
  if (FAILED(result)) {
    // Handing out the slot again releases a factory that the failing server may have left in it.
    result = ::CoGetClassObject(clsid, classContext, nullptr, IID_IKsClassFactoryFallback, factory.putVoid());
    if (FAILED(result)) return result;
  }
  // A success result that leaves no factory gives E_POINTER instead of a call through null.
  if (!factory) return E_POINTER;
  return factory->CreateInstance(iid, object);
}

}  // namespace

HRESULT createComInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid, void** object,
                          bool throughFactory) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!throughFactory) return ::CoCreateInstance(clsid, outer, classContext, iid, object);
  return createThroughFactory(clsid, classContext, iid, object);
}

HRESULT createComObjectFromFactory(REFCLSID clsid, IUnknown* /*outer*/, DWORD classContext, REFIID iid,
                                   void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return createThroughFactory(clsid, classContext, iid, object);
}

}  // namespace Corvane
