#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <unknwn.h>

// Creating COM objects directly or through the vendor's class factory (IKsClassFactory). Both functions run in the
// calling thread's apartment, initialise no COM and write no record: the caller logs the HRESULT.
namespace Corvane {

// E_POINTER for a null object slot, before any COM call; otherwise *object is cleared first. Not through the
// factory: CoCreateInstance with the same arguments. Through it: see createComObjectFromFactory (outer is then not
// used). On failure *object stays null unless the factory's own creation set it.
HRESULT createComInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid, void** object,
                          bool throughFactory);

// Asks CoGetClassObject for the class's IKsClassFactory, then for its fallback identifier, and returns what the
// factory's creation returns; when neither is handed out, the second CoGetClassObject result. No factory reference
// outlives the call, also one a failing server handed out. outer is not used.
HRESULT createComObjectFromFactory(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid, void** object);

}  // namespace Corvane
