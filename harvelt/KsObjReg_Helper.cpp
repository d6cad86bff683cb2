/*
 * Wraps a registry key as a storage object and uses it to pick the code of one installed suite
 * application. CKsRegStorage holds one HKEY and a flag for whether it owns it. SetRootKey points
 * it at a predefined root that it never closes. OpenSubStorage and CreateSubStorage return new
 * objects built on the opened child key. CAppInfoReg lists the subkeys of the
 * application-information key and orders them by a fixed priority list. selectInstalledAppCode
 * then takes the first non-empty code that is not excluded, keeping the named mutex handle open
 * during the lookup.
 */
#include "harvelt/KsObjReg_Helper.h"

#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/RegValueHelpers.h"
#include "support/zephrane/UniqueHandles.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

namespace Corvane {
namespace {

constexpr wchar_t kApplicationInfoKey[] = L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo";
// Created around the lookup of the installed applications, as the suite's own components do.
constexpr wchar_t kApplicationListMutex[] = L"Global\\925307EC846D458b9B0CFDA691F052A4";

// Best first; every other code ranks after these.
constexpr const wchar_t* kPriorityCodes[] = {L"Velic", L"Brask", L"Ilvane", L"Quoren",
                                             L"Tervil", L"Oskel", L"Daverel", L"Zubrec"};
constexpr const wchar_t* kExcludedCodes[] = {L"Velic", L"Pelgrin", L"Ulmar"};

bool isEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Equal but for the case of ASCII letters.
bool equalsAsciiNoCase(const std::wstring& text, const wchar_t* other) {
  std::size_t i = 0;
  for (; i < text.size() && other[i] != L'\0'; ++i) {
    if (asciiLower(text[i]) != asciiLower(other[i])) return false;
  }
  return i == text.size() && other[i] == L'\0';
}

// The rank is the index in kPriorityCodes, or 8 (the list size) when the code is not listed, so
// every unlisted code ties. For example, "brask" gives 1 and "Foo" gives 8.
std::size_t priorityRank(const std::wstring& code) {
  const auto found = std::find_if(std::begin(kPriorityCodes), std::end(kPriorityCodes),
                                  [&](const wchar_t* listed) { return equalsAsciiNoCase(code, listed); });
  return static_cast<std::size_t>(std::distance(std::begin(kPriorityCodes), found));
}

bool isExcluded(const std::wstring& code) {
  return std::any_of(std::begin(kExcludedCodes), std::end(kExcludedCodes),
                     [&](const wchar_t* excluded) { return equalsAsciiNoCase(code, excluded); });
}

}  // namespace

CKsRegStorage::~CKsRegStorage() {
  // Only an owned key is closed; a predefined root set by SetRootKey is left alone.
  if (ownsKey_) Close();
}

void CKsRegStorage::SetRootKey(const wchar_t* name) {
  if (ownsKey_) Close();
  // The comparison ignores case, and any other name, null included, selects HKEY_LOCAL_MACHINE.
  // For example, "hkey_current_user" selects the current user, while "HKEY_USERS" selects the
  // local machine.
  const bool currentUser = name != nullptr && equalsAsciiNoCase(L"HKEY_CURRENT_USER", name);
  key_ = currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  ownsKey_ = false;
}

template <typename OpenKey>
std::uint32_t CKsRegStorage::makeSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out, OpenKey openKey) {
  // out is tested before it is cleared, so on an invalid parameter *out is left untouched; on
  // every later failure it is null.
  if (isEmpty(subKey) || out == nullptr) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  if (key_ == nullptr) return ERROR_BADKEY;
  Zephrane::UniqueHkey opened;
  const LSTATUS status = openKey(opened.put());
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  auto* child = new (std::nothrow) CKsRegStorage(opened.get());
  if (child == nullptr) return ERROR_OUTOFMEMORY;
  // The key is released from its guard only after the object exists, so on a failed allocation the
  // guard closes it.
  opened.release();
  *out = child;
  return ERROR_SUCCESS;
}

std::uint32_t CKsRegStorage::OpenSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) {
  return makeSubStorage(subKey, out,
                        [&](HKEY* opened) { return ::RegOpenKeyExW(key_, subKey, 0, KEY_ALL_ACCESS, opened); });
}

std::uint32_t CKsRegStorage::CreateSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) {
  // RegCreateKeyExW opens the key when it already exists, so this also succeeds for an existing
  // subkey.
  return makeSubStorage(subKey, out, [&](HKEY* created) {
    return ::RegCreateKeyExW(key_, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created, nullptr);
  });
}

std::uint32_t CKsRegStorage::Close() {
  // Closing an already closed or empty storage is a no-op that reports success.
  if (key_ == nullptr) return ERROR_SUCCESS;
  const LSTATUS status = ::RegCloseKey(key_);
  // On a failed close, key_ and ownsKey_ stay set, so the destructor tries again.
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  key_ = nullptr;
  ownsKey_ = false;
  return ERROR_SUCCESS;
}

std::uint32_t CKsRegStorage::DeleteSubStorage(const wchar_t* subKey) {
  if (isEmpty(subKey)) return ERROR_INVALID_PARAMETER;
  if (key_ == nullptr) return ERROR_BADKEY;
  return static_cast<std::uint32_t>(::RegDeleteKeyW(key_, subKey));
}

std::uint32_t CKsRegStorage::GetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD* type, BYTE* data,
                                      DWORD* size, std::uint32_t protection) {
  // A null data pointer with a size pointer is allowed and asks only for the size and type.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (key_ == nullptr) return ERROR_BADKEY;
  // Only protection 1 selects the protected read; every other value reads plainly.
  return QueryRegValue(key_, subKey, valueName, type, data, size, protection == 1);
}

std::uint32_t CKsRegStorage::SetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                                      DWORD size, std::uint32_t protection) {
  if (data == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  if (key_ == nullptr) return ERROR_BADKEY;
  return SetRegValue(key_, subKey, valueName, type, data, size, protection == 1 ? kRegValueProtected : 0);
}

std::uint32_t CKsRegStorage::DeleteValue(const wchar_t* subKey, const wchar_t* valueName) {
  if (key_ == nullptr) return ERROR_BADKEY;
  return DeleteRegValue(key_, subKey, valueName);
}

std::uint32_t CKsRegStorage::QueryInfo(const wchar_t* subKey, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                                       DWORD* maxValueNameLength, DWORD* maxValueLength) {
  if (key_ == nullptr) return ERROR_BADKEY;
  Zephrane::UniqueHkey key;
  const LSTATUS status = ::RegOpenKeyExW(key_, subKey, 0, KEY_QUERY_VALUE, key.put());
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  return static_cast<std::uint32_t>(::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, subKeys,
                                                       maxSubKeyLength, nullptr, values, maxValueNameLength,
                                                       maxValueLength, nullptr, nullptr));
}

std::uint32_t CKsRegStorage::EnumSubStorages(const wchar_t* subKey, std::vector<std::wstring>& names) {
  return enumNames(subKey, NameKind::SubKeys, names);
}

std::uint32_t CKsRegStorage::EnumValues(const wchar_t* subKey, std::vector<std::wstring>& names) {
  return enumNames(subKey, NameKind::Values, names);
}

std::uint32_t CKsRegStorage::enumNames(const wchar_t* subKey, NameKind kind, std::vector<std::wstring>& names) {
  // The list is cleared first, so on any failure the caller gets an empty list.
  names.clear();
  if (key_ == nullptr) return ERROR_BADKEY;
  const bool subKeys = kind == NameKind::SubKeys;
  Zephrane::UniqueHkey key;
  const REGSAM access = subKeys ? KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS : KEY_QUERY_VALUE;
  LSTATUS status = ::RegOpenKeyExW(key_, subKey, 0, access, key.put());
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);

  DWORD count = 0;
  DWORD longest = 0;
  status = subKeys ? ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr)
                   : ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                        &longest, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  if (count == 0) return ERROR_SUCCESS;

  // The longest length excludes the terminating NUL, hence the extra character.
  const DWORD capacity = longest + 1;
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[capacity]);
  if (!name) return ERROR_OUTOFMEMORY;
  for (DWORD index = 0; index < count; ++index) {
    std::fill_n(name.get(), capacity, L'\0');
    DWORD length = capacity;
    FILETIME lastWrite = {};
    status = subKeys ? ::RegEnumKeyExW(key.get(), index, name.get(), &length, nullptr, nullptr, nullptr, &lastWrite)
                     : ::RegEnumValueW(key.get(), index, name.get(), &length, nullptr, nullptr, nullptr, nullptr);
    // An index that fails to enumerate, for example because the key changed after the count was
    // taken, is skipped; the call still reports success.
    if (status == ERROR_SUCCESS) names.emplace_back(name.get());
  }
  return ERROR_SUCCESS;
}

bool CAppInfoReg::QueryAppList(CKsMispBaseStorage& storage, std::vector<std::wstring>& codes) {
  std::vector<std::wstring> names;
  const std::uint32_t result = storage.EnumSubStorages(kApplicationInfoKey, names);
  // A missing application-information key is not an error: it yields an empty list and true.
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    LogRecord(LOG_LEVEL_ERROR, L"KsObjReg_Helper", L"CAppInfoReg::QueryAppList", 1154, L"..Failed to get list from %s",
              kApplicationInfoKey);
    return false;
  }
  // stable_sort keeps the enumeration order among equal ranks. For example, [Foo, Brask, Velic,
  // Bar] becomes [Velic, Brask, Foo, Bar].
  std::stable_sort(names.begin(), names.end(), [](const std::wstring& left, const std::wstring& right) {
    return priorityRank(left) < priorityRank(right);
  });
  // The names are appended, so anything already in codes stays ahead of them.
  codes.insert(codes.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  return true;
}

std::wstring selectInstalledAppCode() {
  // The mutex is created with no initial owner and never waited on; the handle stays open until
  // the function returns.
  const Zephrane::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kApplicationListMutex));
  const std::unique_ptr<CKsRegStorage> storage(new (std::nothrow) CKsRegStorage);
  if (!storage) return std::wstring();
  storage->SetRootKey(L"HKEY_LOCAL_MACHINE");
  std::vector<std::wstring> codes;
  // An unreadable list gives the empty string, the same result as finding no usable code.
  if (!CAppInfoReg().QueryAppList(*storage, codes)) return std::wstring();
  // Velic ranks first but is excluded, so [Velic, Brask, Foo] picks Brask; a list holding only
  // excluded or empty codes gives the empty string.
  const auto picked = std::find_if(codes.begin(), codes.end(),
                                   [](const std::wstring& code) { return !code.empty() && !isExcluded(code); });
  return picked != codes.end() ? *picked : std::wstring();
}

}  // namespace Corvane
