#pragma once

#include "standins/comsupport/ComSettings.h"
#include "support/zephrane/WindowsHeaders.h"

#include <oaidl.h>

#include <string>

namespace SubMgrStandIn {

// What the subscription manager knows, from the settings of the stand-in "SubscriptionManager":
//   Property.<application code>.<property>=<text>          a property answered as VT_BSTR
//   PropertyNumber.<application code>.<property>=<number>  a property answered as VT_I4
//   PropertyStatus.<application code>.<property>=<number>  the status of that property's call (default 7000)
//   StatusVariant=I4|I2|Untouched   how the status VARIANT is filled: VT_I4 (default), VT_I2 (the low 16 bits
//                                   only), or not at all
//   PrimaryFactoryInterface=0|1, FallbackFactoryInterface=0|1   the class object's two interfaces (default 1)
//   SubMgrInterface=0|1             whether the manager answers ISubMgr (default 1)
//   Fail.CreateInstance / Fail.GetSubscriptionManager / Fail.GetProperty=<HRESULT>
// An application is known when a property key names it. Application codes compare without regard to case,
// property names exactly.
class SubMgrSettings {
 public:
  static const ComStandIn::SettingsSchema& schema();

  explicit SubMgrSettings(const ComStandIn::ComSettings& settings) : settings_(settings) {}

  bool knowsApplication(const std::wstring& code) const;
  // Fills status as StatusVariant says.
  void writeStatus(VARIANT* status, LONG value) const;
  // The answer to one property: its status and its value (VT_EMPTY, with SUBMGR_STATUS_UNKNOWN_PROPERTY, when
  // no key names it), which the caller clears. May throw std::bad_alloc, value then left as VT_EMPTY.
  LONG readProperty(const std::wstring& code, const std::wstring& name, VARIANT* value) const;

 private:
  // The value of the last key of prefix that names this application and property; false, value untouched, when
  // none does.
  bool find(const wchar_t* prefix, const std::wstring& code, const std::wstring& name, std::wstring& value) const;

  const ComStandIn::ComSettings& settings_;
};

}  // namespace SubMgrStandIn
