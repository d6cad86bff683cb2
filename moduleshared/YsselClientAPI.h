#pragma once

#include "moduleshared/VendorInterfaces.h"
#include "support/zephrane/ComHandles.h"

namespace Corvane {

// One conversation with the vendor's platform client service. Made by the operation that uses it and used by one
// thread only. Logs nothing: callers log the HRESULTs. Virtual so that tests can stand in for the service.
class YsselClientAPI {
 public:
  YsselClientAPI() = default;
  virtual ~YsselClientAPI() = default;
  YsselClientAPI(const YsselClientAPI&) = delete;
  YsselClientAPI& operator=(const YsselClientAPI&) = delete;

  // Creates the service object. E_UNEXPECTED, changing nothing, when one is already held; E_POINTER when the
  // creation succeeded without an object; otherwise the creation's result.
  virtual HRESULT initialize();
  // The service's application information for a JSON request; the caller frees *response. E_POINTER, with no
  // call, when not initialised.
  virtual HRESULT GetAppInfo(BSTR request, BSTR* response);
  virtual bool isInitialized();
  // The enrollment call. E_POINTER, with no call, when not initialised.
  virtual HRESULT SendEnrollmentData(BSTR applicationId, BSTR record, VARIANT_BOOL flag);
  // Lets the service object go; a released wrapper may be initialised again.
  virtual void release();

 private:
  Zephrane::UniqueComPtr<IYsselClient> client_;
};

}  // namespace Corvane
