#pragma once

#include "standins/comsupport/StandInClass.h"
#include "standins/comsupport/TracedComObject.h"
#include "standins/yssel/YsselPlatform.h"

namespace YsselStandIn {

// The platform's generic cache object. Its settings (stand-in "PlatformCache"):
//   Object.<object name>=<text>   the text GetData answers for that object (names compared exactly)
//   Fail.CreateInstance / Fail.GetData=<HRESULT>
class PlatformCache final : public ComStandIn::TracedComObject<IYsselGenericCacheObject> {
 public:
  static const ComStandIn::StandInClass kClass;

  explicit PlatformCache(const ComStandIn::ComSettings& settings) : TracedComObject(settings) {}

  // E_POINTER for a null data pointer, E_INVALIDARG for an empty application identifier or object name,
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for an object the cache does not hold. On success the caller owns *data.
  HRESULT STDMETHODCALLTYPE GetData(BSTR applicationId, BSTR objectName, BSTR* data) override;

  HRESULT STDMETHODCALLTYPE Reserved3() override { return calls_.notImplemented(L"Reserved3"); }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return calls_.notImplemented(L"Reserved4"); }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return calls_.notImplemented(L"Reserved5"); }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return calls_.notImplemented(L"Reserved6"); }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return calls_.notImplemented(L"Reserved7"); }

 private:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IYsselGenericCacheObject); }
};

}  // namespace YsselStandIn
