/*
 * Wraps the platform cache object. initialize creates it once, GetData forwards to it only while
 * one is held, and release drops it so that initialize may run again.
 */
#include "harvelt/YsselGenericCacheObjectAPI.h"

#include "moduleshared/PlatformObjectCreation.h"

namespace Corvane {

HRESULT YsselGenericCacheObjectAPI::initialize() {
  if (isInitialized()) return E_UNEXPECTED;
  return createPlatformObject(CLSID_YsselGenericCacheObject, IID_IYsselGenericCacheObject, cache_);
}

HRESULT YsselGenericCacheObjectAPI::GetData(BSTR applicationId, BSTR objectName, BSTR* data) {
  if (!isInitialized()) return E_POINTER;
  return cache_->GetData(applicationId, objectName, data);
}

bool YsselGenericCacheObjectAPI::isInitialized() { return cache_.valid(); }

void YsselGenericCacheObjectAPI::release() { cache_.reset(); }

}  // namespace Corvane
