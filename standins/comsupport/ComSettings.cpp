#include "standins/comsupport/ComSettings.h"

#include "standins/common/SettingsText.h"
#include "support/zephrane/UniqueHandles.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace ComStandIn {

namespace {

constexpr const wchar_t* kFailPrefix = L"fail.";

bool listed(const std::vector<std::wstring>& names, const std::wstring& key) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::wstring& name) { return StandIn::equalsNoCase(name, key); });
}

const std::vector<std::wstring>* findChoice(const std::map<std::wstring, std::vector<std::wstring>>& choices,
                                            const std::wstring& key) {
  // A linear scan, because keys match without regard to case rather than by the map's order.
  for (const auto& choice : choices) {
    if (StandIn::equalsNoCase(choice.first, key)) return &choice.second;
  }
  return nullptr;
}

// The prefix that key starts with and goes beyond.
const std::wstring* findPrefix(const std::vector<std::wstring>& prefixes, const std::wstring& key) {
  for (const auto& prefix : prefixes) {
    // Prefixes are tried in schema order and the first match wins; a key equal to a prefix matches
    // none.
    if (key.size() > prefix.size() && StandIn::startsWithNoCase(key, prefix)) return &prefix;
  }
  return nullptr;
}

// A REG_SZ value of an open key; empty when it is absent or of another type.
std::wstring readText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  // A size below one character filters out values with no room for any text.
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size < sizeof(wchar_t)) {
    return std::wstring();
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  // The second query may report fewer bytes than the first; cutting at the first NUL then drops
  // the stored terminator.
  text.resize(std::min<std::size_t>(text.size(), size / sizeof(wchar_t)));
  const auto end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

}  // namespace

HRESULT ComSettings::load(const wchar_t* standIn, const SettingsSchema& schema, ComSettings& settings) {
  // Reset first, so settings ends up holding defaults, the trace file alone, or the whole loaded
  // result.
  settings = ComSettings();
  Zephrane::UniqueHkey key;
  const std::wstring path = std::wstring(kSettingsKey) + L"\\" + standIn;
  // KEY_WOW64_64KEY reads the 64-bit registry view whatever the process's bitness.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) !=
      ERROR_SUCCESS) {
    return S_OK;
  }
  settings.traceFile_ = readText(key.get(), kTraceFileValue);
  const std::wstring settingsFile = readText(key.get(), kSettingsFileValue);
  if (settingsFile.empty()) return S_OK;
  std::wstring fileText;
  const DWORD error = StandIn::readSettingsFile(settingsFile, fileText);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  // A separate object, so a refused file leaves no partial values in settings.
  ComSettings loaded;
  const HRESULT result = loaded.apply(fileText, schema);
  if (FAILED(result)) return result;
  // The trace file comes from the registry, not the file, so it is carried over.
  loaded.traceFile_ = std::move(settings.traceFile_);
  settings = std::move(loaded);
  return S_OK;
}

HRESULT ComSettings::apply(const std::wstring& fileText, const SettingsSchema& schema) {
  const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::vector<StandIn::SettingsEntry> entries;
  if (!StandIn::parseSettingsText(fileText, entries)) return refused;
  for (const auto& entry : entries) {
    const std::wstring key = StandIn::lowerCase(entry.key);
    std::uint32_t number = 0;
    // The order of checks decides what a key is: the fail prefix, switches, numbers, choices,
    // keyed text prefixes, keyed number prefixes, then plain texts. Anything unmatched refuses the
    // file. "Fail.GetData=0x80004005" passes only if "getdata" is listed among the schema's
    // methods.
    if (StandIn::startsWithNoCase(key, kFailPrefix)) {
      if (!listed(schema.methods, key.substr(std::wcslen(kFailPrefix))) ||
          !StandIn::parseSettingsNumber(entry.value, number)) {
        return refused;
      }
    } else if (listed(schema.switches, key)) {
      if (entry.value != L"0" && entry.value != L"1") return refused;
    } else if (listed(schema.numbers, key)) {
      if (!StandIn::parseSettingsNumber(entry.value, number)) return refused;
    } else if (const auto choice = findChoice(schema.choices, key)) {
      if (!listed(*choice, entry.value)) return refused;
    } else if (const auto textPrefix = findPrefix(schema.keyedTextPrefixes, key)) {
      // Keyed entries keep the name part in its original case and are not deduplicated; continue
      // skips the values_ store.
      keyed_.push_back({StandIn::lowerCase(*textPrefix), entry.key.substr(textPrefix->size()), entry.value});
      continue;
    } else if (const auto numberPrefix = findPrefix(schema.keyedNumberPrefixes, key)) {
      if (!StandIn::parseSettingsNumber(entry.value, number)) return refused;
      keyed_.push_back({StandIn::lowerCase(*numberPrefix), entry.key.substr(numberPrefix->size()), entry.value});
      continue;
    } else if (!listed(schema.texts, key)) {
      return refused;
    }
    // A repeated key replaces its earlier value.
    values_[key] = entry.value;
  }
  return S_OK;
}

HRESULT ComSettings::forcedResult(const wchar_t* method) const {
  const auto found = values_.find(kFailPrefix + StandIn::lowerCase(method));
  std::uint32_t result = 0;
  // A stored value of 0 gives S_OK, so it forces nothing and the work runs.
  if (found == values_.end() || !StandIn::parseSettingsNumber(found->second, result)) return S_OK;
  return static_cast<HRESULT>(result);
}

bool ComSettings::switchOn(const wchar_t* name, bool byDefault) const {
  const std::wstring* value = text(name);
  // Any value other than "1" reads as off.
  return value == nullptr ? byDefault : *value == L"1";
}

std::uint32_t ComSettings::number(const wchar_t* name, std::uint32_t byDefault) const {
  const std::wstring* value = text(name);
  std::uint32_t result = byDefault;
  // When the value doesn't parse, result keeps byDefault, because parseSettingsNumber leaves it
  // untouched.
  if (value != nullptr) StandIn::parseSettingsNumber(*value, result);
  return result;
}

const std::wstring* ComSettings::text(const wchar_t* name) const {
  const auto found = values_.find(StandIn::lowerCase(name));
  return found == values_.end() ? nullptr : &found->second;
}

std::vector<std::pair<std::wstring, std::wstring>> ComSettings::keyed(const wchar_t* prefix) const {
  const std::wstring wanted = StandIn::lowerCase(prefix);
  std::vector<std::pair<std::wstring, std::wstring>> found;
  for (const auto& entry : keyed_) {
    // Prefixes were lowercased when stored, so this matches without regard to case; entries come
    // back in file order.
    if (entry.prefix == wanted) found.emplace_back(entry.name, entry.value);
  }
  return found;
}

}  // namespace ComStandIn
