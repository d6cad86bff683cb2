#pragma once

#include "standins/comsupport/StandInClass.h"
#include "standins/comsupport/TracedComObject.h"
#include "standins/yssel/YsselPlatform.h"

namespace YsselStandIn {

// The platform client service. Its settings (stand-in "PlatformClient"):
//   DeviceId=<text>          the device identifier GetAppInfo answers, as [{"deviceid":"<text>"}]; unset: []
//   AppInfoResponse=<text>   GetAppInfo answers exactly this text instead
//   Fail.CreateInstance / Fail.GetAppInfo / Fail.SendEnrollmentData=<HRESULT>
// SendEnrollmentData keeps nothing: its trace line is the record of what the platform received.
class PlatformClient final : public ComStandIn::TracedComObject<IYsselClient> {
 public:
  static const ComStandIn::StandInClass kClass;

  explicit PlatformClient(const ComStandIn::ComSettings& settings) : TracedComObject(settings) {}

  // E_POINTER for a null response; E_INVALIDARG for a request that is not a JSON object with a non-empty
  // "application_id" text and "op" "get". On success the caller owns *response.
  HRESULT STDMETHODCALLTYPE GetAppInfo(BSTR request, BSTR* response) override;
  // E_INVALIDARG for an empty application identifier or a null record.
  HRESULT STDMETHODCALLTYPE SendEnrollmentData(BSTR applicationId, BSTR record, VARIANT_BOOL flag) override;

  HRESULT STDMETHODCALLTYPE Reserved4() override { return calls_.notImplemented(L"Reserved4"); }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return calls_.notImplemented(L"Reserved5"); }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return calls_.notImplemented(L"Reserved6"); }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return calls_.notImplemented(L"Reserved7"); }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return calls_.notImplemented(L"Reserved8"); }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return calls_.notImplemented(L"Reserved9"); }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return calls_.notImplemented(L"Reserved10"); }

 private:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IYsselClient); }
  std::wstring appInfo() const;
};

}  // namespace YsselStandIn
