/*
 * Answers the subscription manager's property queries from keyed settings of the forms
 * "Property.<code>.<name>", "PropertyNumber.<code>.<name>" and "PropertyStatus.<code>.<name>", and
 * shapes the status VARIANT as the StatusVariant choice says. The schema is built once on first
 * use. readProperty prefers a number entry to a text entry, and a status entry overrides the
 * status that would otherwise follow from what was found.
 */
#include "standins/submgr/SubMgrSettings.h"

#include "standins/common/SettingsText.h"
#include "standins/comsupport/KsClassObject.h"
#include "standins/submgr/SubMgr.h"

#include <new>

namespace SubMgrStandIn {

namespace {

constexpr const wchar_t* kPropertyPrefixes[] = {L"Property.", L"PropertyNumber.", L"PropertyStatus."};

ComStandIn::SettingsSchema makeSchema() {
  ComStandIn::SettingsSchema schema;
  schema.methods = {L"CreateInstance", L"GetSubscriptionManager", L"GetProperty"};
  schema.switches = {ComStandIn::KsClassObject::kPrimarySwitch, ComStandIn::KsClassObject::kFallbackSwitch,
                     L"SubMgrInterface"};
  schema.choices = {{L"StatusVariant", {L"I4", L"I2", L"Untouched"}}};
  schema.keyedTextPrefixes = {L"Property."};
  schema.keyedNumberPrefixes = {L"PropertyNumber.", L"PropertyStatus."};
  return schema;
}

// "<application code>.<property>", split at its first dot.
bool splitKey(const std::wstring& key, std::wstring& code, std::wstring& name) {
  // Example: "AB.Color" gives code "AB" and name "Color", and "AB.x.y" gives name "x.y"; ".x",
  // "AB." and "AB" are refused.
  const auto dot = key.find(L'.');
  if (dot == std::wstring::npos || dot == 0 || dot + 1 == key.size()) return false;
  code = key.substr(0, dot);
  name = key.substr(dot + 1);
  return true;
}

// Text that does not parse gives 0; numbers of 0x80000000 and above become negative in the cast.
LONG toLong(const std::wstring& text) {
  std::uint32_t number = 0;
  StandIn::parseSettingsNumber(text, number);
  return static_cast<LONG>(number);
}

}  // namespace

const ComStandIn::SettingsSchema& SubMgrSettings::schema() {
  static const ComStandIn::SettingsSchema schema = makeSchema();
  return schema;
}

// A code counts as known if any entry under any of the three prefixes carries it, compared without
// regard to case.
bool SubMgrSettings::knowsApplication(const std::wstring& code) const {
  for (const wchar_t* prefix : kPropertyPrefixes) {
    for (const auto& entry : settings_.keyed(prefix)) {
      std::wstring entryCode;
      std::wstring name;
      if (splitKey(entry.first, entryCode, name) && StandIn::equalsNoCase(entryCode, code)) return true;
    }
  }
  return false;
}

void SubMgrSettings::writeStatus(VARIANT* status, LONG value) const {
  const std::wstring* kind = settings_.text(L"StatusVariant");
  // "Untouched" leaves the caller's VARIANT as it was; I2 truncates the value to 16 bits; no
  // choice, or I4, gives VT_I4.
  if (kind != nullptr && StandIn::equalsNoCase(*kind, L"Untouched")) return;
  if (kind != nullptr && StandIn::equalsNoCase(*kind, L"I2")) {
    status->vt = VT_I2;
    status->iVal = static_cast<SHORT>(value);
    return;
  }
  status->vt = VT_I4;
  status->lVal = value;
}

LONG SubMgrSettings::readProperty(const std::wstring& code, const std::wstring& name, VARIANT* value) const {
  std::wstring found;
  // Set to empty first, so it stays empty when neither a number nor a text entry matches.
  value->vt = VT_EMPTY;
  if (find(L"PropertyNumber.", code, name, found)) {
    value->vt = VT_I4;
    value->lVal = toLong(found);
  } else if (find(L"Property.", code, name, found)) {
    value->bstrVal = ::SysAllocStringLen(found.data(), static_cast<UINT>(found.size()));
    if (value->bstrVal == nullptr) throw std::bad_alloc();
    value->vt = VT_BSTR;
  }
  // A status entry wins even over a value that was found; otherwise the status is unknown only
  // when neither kind of entry matched.
  if (find(L"PropertyStatus.", code, name, found)) return toLong(found);
  return value->vt == VT_EMPTY ? SUBMGR_STATUS_UNKNOWN_PROPERTY : SUBMGR_STATUS_SUCCESS;
}

bool SubMgrSettings::find(const wchar_t* prefix, const std::wstring& code, const std::wstring& name,
                          std::wstring& value) const {
  bool found = false;
  // The loop does not stop at a match, so the last matching entry wins. The code is compared
  // without regard to case, the name exactly.
  for (const auto& entry : settings_.keyed(prefix)) {
    std::wstring entryCode;
    std::wstring entryName;
    if (splitKey(entry.first, entryCode, entryName) && StandIn::equalsNoCase(entryCode, code) && entryName == name) {
      value = entry.second;
      found = true;
    }
  }
  return found;
}

}  // namespace SubMgrStandIn
