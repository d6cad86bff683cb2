#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>

#include <atomic>

namespace ComStandIn {

// IUnknown for a stand-in object that implements Interface: a real reference count that starts at 1 (the creator's)
// and deletes the object when it reaches 0, and QueryInterface answering IUnknown and whatever answers() accepts with
// the one Interface pointer (so aliases of an interface with the same table can be accepted too). Thread-safe.
template <typename Interface>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !answers(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      lastReleased();
      delete this;
    }
    return left;
  }

 protected:
  ComObject() noexcept = default;
  virtual ~ComObject() = default;

  virtual bool answers(REFIID iid) const = 0;
  // Called once, when the last reference goes, before the object is deleted.
  virtual void lastReleased() noexcept {}

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace ComStandIn
