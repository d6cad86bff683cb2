#pragma once

#include "standins/comsupport/CallTracer.h"
#include "standins/comsupport/ComObject.h"
#include "standins/comsupport/ComSettings.h"

namespace ComStandIn {

// A stand-in object whose calls are traced: the settings it was made with, and a "Release" line when its last
// reference goes, so that a test sees from outside that the caller released it.
template <typename Interface>
class TracedComObject : public ComObject<Interface> {
 public:
  unsigned number() const { return calls_.number(); }

 protected:
  explicit TracedComObject(const ComSettings& settings) : calls_(settings) {}

  void lastReleased() noexcept override {
    runGuarded([this] {
      calls_.trace(L"Release", std::wstring(), L"0");
      return S_OK;
    });
  }

  CallTracer calls_;
};

}  // namespace ComStandIn
