/*
 * Wraps the platform client service object: initialize creates it once, each call forwards to it
 * only while it is held, and release drops it so initialize can run again.
 */
#include "moduleshared/YsselClientAPI.h"

#include "moduleshared/PlatformObjectCreation.h"

namespace Corvane {

HRESULT YsselClientAPI::initialize() {
  if (isInitialized()) return E_UNEXPECTED;
  return createPlatformObject(CLSID_YsselClient, IID_IYsselClient, client_);
}

HRESULT YsselClientAPI::GetAppInfo(BSTR request, BSTR* response) {
  if (!isInitialized()) return E_POINTER;
  return client_->GetAppInfo(request, response);
}

bool YsselClientAPI::isInitialized() { return client_.valid(); }

HRESULT YsselClientAPI::SendEnrollmentData(BSTR applicationId, BSTR record, VARIANT_BOOL flag) {
  if (!isInitialized()) return E_POINTER;
  return client_->SendEnrollmentData(applicationId, record, flag);
}

void YsselClientAPI::release() { client_.reset(); }

}  // namespace Corvane
