#pragma once

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <oaidl.h>
#include <oleauto.h>

namespace Zephrane {

// Owners of COM and OLE Automation resources. Kept apart from the plain handle owners: units that include this
// header link oleaut32.

template <typename Interface>
struct ComInterfaceTraits {
  using Handle = Interface*;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { handle->Release(); }
};

// Holds one reference to an interface and releases it when it goes.
template <typename Interface>
class UniqueComPtr : public UniqueResource<ComInterfaceTraits<Interface>> {
 public:
  using UniqueResource<ComInterfaceTraits<Interface>>::UniqueResource;

  Interface* operator->() const noexcept { return this->get(); }
  // The slot for the void** out-parameter of CoCreateInstance, QueryInterface and class factories.
  void** putVoid() noexcept { return reinterpret_cast<void**>(this->put()); }
};

struct BstrTraits {
  using Handle = BSTR;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle handle) noexcept { ::SysFreeString(handle); }
};

// A BSTR allocated with SysAllocString, or returned by a COM call for the caller to free.
using UniqueBstr = UniqueResource<BstrTraits>;

// A VARIANT that starts as VT_EMPTY and is cleared when it goes.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { ::VariantInit(&variant_); }
  ~UniqueVariant() { ::VariantClear(&variant_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  VARIANT& get() noexcept { return variant_; }
  const VARIANT& get() const noexcept { return variant_; }
  // Clears what is held and hands out the VARIANT for an out-parameter.
  VARIANT* put() noexcept {
    ::VariantClear(&variant_);
    return &variant_;
  }

 private:
  VARIANT variant_;
};

}  // namespace Zephrane
