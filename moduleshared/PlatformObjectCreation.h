#pragma once

#include "support/zephrane/ComHandles.h"

namespace Corvane {

// Creates a platform object the way both platform wrappers do: CoCreateInstance with no outer object and every
// class context, straight into the wrapper's slot. The creation's result, but E_POINTER when it succeeded without an
// object. Logs nothing.
template <typename Interface>
HRESULT createPlatformObject(const CLSID& clsid, const IID& iid, Zephrane::UniqueComPtr<Interface>& slot) {
  const HRESULT result = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, slot.putVoid());
  if (SUCCEEDED(result) && !slot) return E_POINTER;
  return result;
}

}  // namespace Corvane
