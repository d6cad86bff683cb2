#pragma once

#include "standins/comsupport/ComObject.h"
#include "standins/comsupport/KsClassFactory.h"
#include "standins/comsupport/StandInClass.h"

namespace ComStandIn {

// The class object of a stand-in class that callers create through the vendor's class-factory interface. It answers
// IKsClassFactory and IKsClassFactoryFallback as the class's settings allow at the moment it is asked:
//   PrimaryFactoryInterface=0    refuses IKsClassFactory
//   FallbackFactoryInterface=0   refuses IKsClassFactoryFallback
// Both are answered by default; the class's schema lists both switches.
class KsClassObject final : public ComObject<IKsClassFactory> {
 public:
  explicit KsClassObject(const StandInClass& type) : type_(type) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, IUnknown** object) override;

  static constexpr const wchar_t* kPrimarySwitch = L"PrimaryFactoryInterface";
  static constexpr const wchar_t* kFallbackSwitch = L"FallbackFactoryInterface";

 private:
  bool answers(REFIID iid) const override;

  const StandInClass& type_;
};

}  // namespace ComStandIn
