/*
 * Implements the registry broker's SetValue and defines kClass, the class descriptor that points
 * at the settings schema and the traced factory. SetValue first turns the caller's root key number
 * into one of four predefined keys and builds the argument text from the raw arguments. It then
 * hands the name, that text and a body to calls_.call; the body rejects bad arguments and
 * otherwise creates or opens the key and writes the value.
 */
#include "standins/registrybroker/RegistryBroker.h"

#include "standins/common/TraceWriter.h"
#include "standins/comsupport/KsClassObject.h"
#include "standins/comsupport/TraceText.h"
#include "support/zephrane/UniqueHandles.h"

#include <string>

namespace BrokerStandIn {

namespace {

// The methods that can be forced to fail, the two class-object interface switches and the one
// numeric setting.
ComStandIn::SettingsSchema schema() {
  ComStandIn::SettingsSchema schema;
  schema.methods = {L"CreateInstance", L"SetValue"};
  schema.switches = {ComStandIn::KsClassObject::kPrimarySwitch, ComStandIn::KsClassObject::kFallbackSwitch};
  schema.numbers = {L"IdleTimeoutMs"};
  return schema;
}

// Built once during static initialization; kClass keeps its address.
const ComStandIn::SettingsSchema kSchema = schema();

struct PredefinedKey {
  HKEY key;
  const wchar_t* name;
};

const PredefinedKey kPredefinedKeys[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, L"HKEY_USERS"},
};

// A predefined key handle as a caller passed it: sign-extended as HKEY constants are on x64, or zero-extended.
const PredefinedKey* predefinedKey(ULONGLONG rootKey) {
  // Only values whose upper 32 bits are all zeros or all ones can name a predefined key. Example:
  // 0x0000000100000000 has high part 1 and is rejected.
  const ULONGLONG high = rootKey >> 32;
  if (high != 0 && high != 0xFFFFFFFFull) return nullptr;
  const auto low = static_cast<std::uint32_t>(rootKey);
  for (const auto& predefined : kPredefinedKeys) {
    // Only the low 32 bits are compared, so the sign-extended and the zero-extended forms of one
    // key both match.
    if (static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(predefined.key)) == low) return &predefined;
  }
  return nullptr;
}

bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The data as the trace shows it: the characters before the first NUL of a text, otherwise its bytes in hex.
std::wstring dataText(DWORD type, DWORD byteCount, const BYTE* data) {
  if (data == nullptr) return L"null";
  if (isText(type)) {
    // An odd byte count drops the last byte, and the text stops at the first NUL, so a stored
    // terminator does not show.
    std::wstring text(reinterpret_cast<const wchar_t*>(data), byteCount / sizeof(wchar_t));
    const auto end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return ComStandIn::bstrText(text.c_str());
  }
  const wchar_t* const kDigits = L"0123456789ABCDEF";
  std::wstring hex;
  for (DWORD i = 0; i < byteCount; ++i) {
    // Two uppercase hex digits per byte; for example the byte 0x2A gives "2A".
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xF];
  }
  return hex;
}

}  // namespace

const ComStandIn::StandInClass RegistryBroker::kClass = {L"RegistryBroker", &kSchema,
                                                         &ComStandIn::makeTraced<RegistryBroker>};

HRESULT RegistryBroker::SetValue(ULONGLONG rootKey, BSTR keyPath, BSTR valueName, DWORD type, DWORD byteCount,
                                 const BYTE* data, DWORD options) {
  const PredefinedKey* root = predefinedKey(rootKey);
  // Built from the raw arguments, so it copes with an unknown root and with null data.
  const std::wstring arguments =
      L"root=" + (root != nullptr ? std::wstring(root->name) : StandIn::TraceWriter::hex(rootKey)) +
      L" keyPath=" + ComStandIn::bstrText(keyPath) + L" valueName=" + ComStandIn::bstrText(valueName) +
      L" type=" + std::to_wstring(type) + L" byteCount=" + std::to_wstring(byteCount) +
      L" data=" + dataText(type, byteCount, data) + L" options=" + std::to_wstring(options);
  return calls_.call(L"SetValue", arguments, [&](std::wstring&) {
    // Null data is accepted only with a byte count of 0, and options must be exactly 0.
    if (root == nullptr || keyPath == nullptr || keyPath[0] == L'\0' || (data == nullptr && byteCount != 0) ||
        options != 0) {
      return E_INVALIDARG;
    }
    Zephrane::UniqueHkey key;
    // RegCreateKeyExW opens the key or creates it; KEY_WOW64_64KEY sends the write to the 64-bit
    // view of the registry.
    LSTATUS status = ::RegCreateKeyExW(root->key, keyPath, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                       key.put(), nullptr);
    if (status == ERROR_SUCCESS) status = ::RegSetValueExW(key.get(), valueName, 0, type, data, byteCount);
    // A status of ERROR_SUCCESS gives S_OK.
    return HRESULT_FROM_WIN32(status);
  });
}

}  // namespace BrokerStandIn
