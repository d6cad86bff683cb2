#include "standins/comsupport/ClassFactory.h"

#include "standins/comsupport/ModuleUsage.h"

namespace ComStandIn {

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (outer != nullptr) {
    // The out pointer is cleared on refusal whenever the caller gave one.
    if (object != nullptr) *object = nullptr;
    return CLASS_E_NOAGGREGATION;
  }
  return createObject(type_, iid, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ModuleUsage::acquire();
  } else {
    ModuleUsage::release();
  }
  return S_OK;
}

// IUnknown is answered by ComObject itself.
bool ClassFactory::answers(REFIID iid) const { return IsEqualIID(iid, IID_IClassFactory); }

}  // namespace ComStandIn
