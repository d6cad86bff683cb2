#pragma once

#include "moduleshared/VendorInterfaces.h"
#include "support/zephrane/ComHandles.h"

namespace Corvane {

// One conversation with the vendor's platform cache object. Made by the operation that uses it and used by one
// thread only. Logs nothing: callers log the HRESULTs. Virtual so that tests can stand in for the object.
class YsselGenericCacheObjectAPI {
 public:
  YsselGenericCacheObjectAPI() = default;
  virtual ~YsselGenericCacheObjectAPI() = default;
  YsselGenericCacheObjectAPI(const YsselGenericCacheObjectAPI&) = delete;
  YsselGenericCacheObjectAPI& operator=(const YsselGenericCacheObjectAPI&) = delete;

  // Creates the cache object. E_UNEXPECTED, changing nothing, when one is already held; E_POINTER when the creation
  // succeeded without an object; otherwise the creation's result.
  virtual HRESULT initialize();
  // The object the application keeps under a name; the caller frees *data. E_POINTER, with no call, when not
  // initialised.
  virtual HRESULT GetData(BSTR applicationId, BSTR objectName, BSTR* data);
  virtual bool isInitialized();
  // Lets the cache object go; a released wrapper may be initialised again.
  virtual void release();

 private:
  Zephrane::UniqueComPtr<IYsselGenericCacheObject> cache_;
};

}  // namespace Corvane
