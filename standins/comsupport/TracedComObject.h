#pragma once

#include "standins/comsupport/CallTracer.h"
#include "standins/comsupport/ComObject.h"
#include "standins/comsupport/ComSettings.h"
#include "standins/comsupport/ModuleUsage.h"

namespace ComStandIn {

// A stand-in object whose calls are traced: the settings it was made with, the image's usage held for its life, and
// a "Release" line when its last reference goes, so that a test sees from outside that the caller released it.
template <typename Interface>
class TracedComObject : public ComObject<Interface> {
 public:
  unsigned number() const { return calls_.number(); }

 protected:
  explicit TracedComObject(const ComSettings& settings) : calls_(settings) { ModuleUsage::acquire(); }
  ~TracedComObject() override { ModuleUsage::release(); }

  void lastReleased() noexcept override {
    runGuarded([this] {
      calls_.trace(L"Release", std::wstring(), L"0");
      return S_OK;
    });
  }

  CallTracer calls_;
};

}  // namespace ComStandIn
