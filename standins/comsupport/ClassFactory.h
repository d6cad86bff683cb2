#pragma once

#include "standins/comsupport/ComObject.h"
#include "standins/comsupport/StandInClass.h"

#include <objbase.h>

namespace ComStandIn {

// The IClassFactory class object of a stand-in class, for CoCreateInstance. No aggregation; LockServer holds the
// image's usage.
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(const StandInClass& type) : type_(type) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  bool answers(REFIID iid) const override;

  const StandInClass& type_;
};

}  // namespace ComStandIn
