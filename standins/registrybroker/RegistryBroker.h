#pragma once

#include "standins/comsupport/StandInClass.h"
#include "standins/comsupport/TracedComObject.h"
#include "standins/registrybroker/KsRegistryBroker.h"

namespace BrokerStandIn {

// The registry broker: really writes the values it is given. Its settings (stand-in "RegistryBroker"):
//   IdleTimeoutMs=<n>   the server leaves after this long without a call or an object (default 5000)
//   PrimaryFactoryInterface=0|1, FallbackFactoryInterface=0|1   the class object's two interfaces (default 1)
//   Fail.CreateInstance / Fail.SetValue=<HRESULT>
class RegistryBroker final : public ComStandIn::TracedComObject<IKsRegistryBroker> {
 public:
  static const ComStandIn::StandInClass kClass;
  static constexpr std::uint32_t kDefaultIdleTimeoutMs = 5000;

  explicit RegistryBroker(const ComStandIn::ComSettings& settings) : TracedComObject(settings) {}

  // E_INVALIDARG for a root that is not a predefined key, an empty key path, data missing for a non-zero count or
  // options other than 0; otherwise HRESULT_FROM_WIN32 of creating the key and setting the value.
  HRESULT STDMETHODCALLTYPE SetValue(ULONGLONG rootKey, BSTR keyPath, BSTR valueName, DWORD type, DWORD byteCount,
                                     const BYTE* data, DWORD options) override;

 private:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IKsRegistryBroker); }
};

}  // namespace BrokerStandIn
