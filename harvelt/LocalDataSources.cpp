/*
 * Gathers values from the local machine into HarveltImpl's _data: the OS version and type, the
 * machine identifiers from the utility library and the EULA date. It also supplies helpers that
 * gatherSubscriptionData calls for the IPT flag, the culture and the SKU. Registry reads go to
 * HKEY_LOCAL_MACHINE through readRegistryText, which reports whether the key or the value failed,
 * so each caller logs its own record. The SKU chains three registry values and the Program Files
 * folder into the path of an OEM information file and reads one section of it. Outputs passed by
 * reference are written only on success.
 */
#include "harvelt/HarveltImpl.h"

#include "common/DataKeys.h"
#include "harvelt/OSVersionQueries.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/CRegKey.h"
#include "support/zephrane/KsUtilClient.h"
#include "support/zephrane/WindowsHeaders.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"HarveltImpl";

// These key paths are opened under HKEY_LOCAL_MACHINE for reading.
constexpr wchar_t kEulaKey[] = L"Software\\Kestrane\\OemInfo\\Activation\\OneClick\\QueryParams\\";
constexpr wchar_t kIptKey[] = L"Software\\Kestrane\\Velic\\Settings\\InProductTransaction\\";
constexpr wchar_t kCultureKey[] = L"SOFTWARE\\Kestrane\\Velic\\AppInfo\\Substitute\\QueryParams\\";
constexpr wchar_t kPartnerOemKey[] = L"Software\\Kestrane\\Tovrin\\OEM\\";
constexpr wchar_t kSuiteOemKey[] = L"Software\\Kestrane\\Velic\\OEM\\";
constexpr wchar_t kSubstituteKey[] = L"Software\\Kestrane\\Velic\\AppInfo\\Substitute\\";
constexpr wchar_t kOemSubstituteKey[] = L"Software\\Kestrane\\OemInfo\\substitute\\";

// The OEM information file's answer when it has no SKU.
constexpr wchar_t kMissingSku[] = L"DEADBEEF";

// Text values are read into 520 bytes.
constexpr DWORD kTextValueChars = 260;
// What the utility library may write of each machine identifier, its NUL included.
constexpr std::uint32_t kMachineIdChars = 1025;

// How readRegistryText ended. Callers turn the two failures into their own log records, and only
// Read means text was written.
enum class TextRead { KeyNotOpened, ValueNotRead, Read };

// Reads HKLM keyPath\valueName into 520 bytes, whatever its stored type, and takes the text up to its first NUL.
TextRead readRegistryText(const wchar_t* keyPath, const wchar_t* valueName, std::wstring& text) {
  Zephrane::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS) return TextRead::KeyNotOpened;
  wchar_t buffer[kTextValueChars] = {};
  // size is in bytes: 520 goes in and the stored length comes out. A value longer than the buffer
  // fails the query and counts as ValueNotRead.
  DWORD size = sizeof(buffer);
  if (key.QueryValue(valueName, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return TextRead::ValueNotRead;
  }
  // The stored length bounds the scan, so text without a terminating NUL is taken whole. For
  // example, "en-US" stored as 12 bytes gives wcsnlen(buffer, 6) = 5 characters.
  text.assign(buffer, ::wcsnlen(buffer, size / sizeof(wchar_t)));
  return TextRead::Read;
}

// The "sku" of one OEM information file's section; empty when the file, the section or the key is missing, or the
// value is empty or the file's "not found" text.
std::wstring readOemSku(const std::wstring& file, const std::wstring& section) {
  wchar_t buffer[MAX_PATH] = {};
  // The default text comes back when the file, the section or the key is missing, so comparing
  // against it tells absence from a real SKU. The count excludes the NUL.
  const DWORD count =
      ::GetPrivateProfileStringW(section.c_str(), L"sku", kMissingSku, buffer, MAX_PATH, file.c_str());
  if (count == 0 || std::wcscmp(buffer, kMissingSku) == 0) return std::wstring();
  return std::wstring(buffer, count);
}

// The SKU: the partner's build key (else the suite's) names the folder of the OEM information file, the culture and
// the terms its section; the partner's file is read first. Each failure is logged as it happens.
bool readSku(std::wstring& sku) {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getSubscriptionSKUData";
  std::wstring buildKey;
  // A failed partner read only logs. buildKey is then still empty, so the suite's key is tried
  // next.
  if (!HarveltImpl::getSZRegKeyValue(kPartnerOemKey, L"buildkey", buildKey)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 215,
              L"Failed to open/query build key registry from partner, looking in core");
  }
  // This line is also reached when the partner value was read but was empty.
  if (buildKey.empty() && !HarveltImpl::getSZRegKeyValue(kSuiteOemKey, L"buildkey", buildKey)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 222, L"Failed to open\u00E9query build key registry value");
  }
  if (buildKey.empty()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 296, L"Failed to obtain build key");
    return false;
  }
  std::wstring lcid;
  if (!HarveltImpl::getSZRegKeyValue(kSubstituteKey, L"lcid", lcid)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 291, L"Failed to open/query lcid registry value");
    return false;
  }
  std::wstring terms;
  if (!HarveltImpl::getSZRegKeyValue(kOemSubstituteKey, L"terms", terms)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 286, L"Failed to open/query terms registry value");
    return false;
  }
  // For example, lcid "1033" and terms "2" give the section "1033_terms_2".
  const std::wstring section = lcid + L"_terms_" + terms;
  std::wstring programFiles;
  if (!HarveltImpl::getProgramFilesDir(programFiles)) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 281, L"Failed to get path to program files");
    return false;
  }
  // programFiles always ends in a backslash, so the path joins directly. When both files hold a
  // SKU, the partner's wins.
  std::wstring found = readOemSku(programFiles + L"Kestrane\\Tovrin\\oeminfo\\" + buildKey + L"\\VUDUR.ini", section);
  if (found.empty()) {
    found = readOemSku(programFiles + L"Kestrane\\Velic\\oeminfo\\" + buildKey + L"\\VUDUR.ini", section);
  }
  if (found.empty()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 276, L"Failed to sku");
    return false;
  }
  // sku is written only here, so every failure leaves the caller's value as it was.
  sku = std::move(found);
  return true;
}

}  // namespace

void HarveltImpl::gatherOSData() {
  Zephrane::OSVersion version;
  std::uint32_t osCode = 0;
  std::uint32_t platform = 0;
  if (QueryOSVersion(version, osCode, platform)) {
    _data[kOsVersionKey] = formatOSVersion(version, platform);
  } else {
    constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::gatherOSData";
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 167, L"Failed to gather OS information");
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 168, L"Defaulting to empty OS version");
    // On failure the key still gets an entry, the empty text, so the data holds both OS keys
    // either way.
    _data[kOsVersionKey] = std::wstring();
  }
  _data[kOsTypeKey] = L"windows";
}

void HarveltImpl::getMachineID() {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getMachineID";
  // Both identifiers are cleared first, so every early return leaves them as empty entries rather
  // than stale values.
  _data[kSoftwareIdKey] = std::wstring();
  _data[kHardwareIdKey] = std::wstring();
  // Loaded for this one call and freed when the client goes.
  Zephrane::KsUtilClient client;
  client.Init();
  const std::uint32_t loaded = client.Load();
  if (loaded != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 569, L"Failed to initialize KsUtil, error %d",
              static_cast<int>(loaded));
    return;
  }
  // Load can succeed without providing this function. The call through null is avoided and
  // ERROR_FUNCTION_NOT_CALLED is logged instead.
  if (client.KsGetMachineID == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 564, L"Unable to get machine ID, error  %d",
              static_cast<int>(ERROR_FUNCTION_NOT_CALLED));
    return;
  }
  // Each buffer holds kMachineIdChars NULs, so &id[0] is writable for the full length passed to
  // the call.
  std::wstring hardwareId(kMachineIdChars, L'\0');
  std::wstring softwareId(kMachineIdChars, L'\0');
  const std::uint32_t result = client.KsGetMachineID(&hardwareId[0], kMachineIdChars, &softwareId[0], kMachineIdChars);
  if (result != 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 564, L"Unable to get machine ID, error  %d",
              static_cast<int>(result));
    return;
  }
  // Trims each identifier at its first NUL. One that fills all 1025 characters without a NUL keeps
  // that length.
  hardwareId.resize(::wcsnlen(hardwareId.c_str(), kMachineIdChars));
  softwareId.resize(::wcsnlen(softwareId.c_str(), kMachineIdChars));
  _data[kSoftwareIdKey] = std::move(softwareId);
  _data[kHardwareIdKey] = std::move(hardwareId);
}

void HarveltImpl::getSubscriptionEULADate() {
  std::wstring date;
  // On failure the EULA date entry is not written. getSZRegKeyValue has already logged the failing
  // step, so this adds a second record.
  if (getSZRegKeyValue(kEulaKey, L"EulaDt", date)) {
    _data[kEulaAcceptDateKey] = std::move(date);
    return;
  }
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::getSubscriptionEULADate", 581,
            L"Failed to open/query EULA date registry.");
}

bool HarveltImpl::getSZRegKeyValue(const wchar_t* keyPath, const wchar_t* valueName, std::wstring& value) {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getSZRegKeyValue";
  // Maps the read's outcome to a bool and one log record. value is written only on Read.
  switch (readRegistryText(keyPath, valueName, value)) {
    case TextRead::KeyNotOpened:
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 632, L"Failed to open key registry for %s", keyPath);
      return false;
    case TextRead::ValueNotRead:
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 627, L"Failed to query key registry value from %s",
                valueName);
      return false;
    case TextRead::Read:
      break;
  }
  return true;
}

bool HarveltImpl::getProgramFilesDir(std::wstring& folder) {
  wchar_t buffer[MAX_PATH] = {};
  // FALSE means the folder is not created when it is missing.
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE)) return false;
  std::wstring path(buffer, ::wcsnlen(buffer, MAX_PATH));
  if (path.empty()) return false;
  // Normalises the separators and ensures a trailing backslash, so "C:/Program Files" becomes
  // "C:\Program Files\" and callers can append relative paths directly.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.back() != L'\\') path += L'\\';
  folder = std::move(path);
  return true;
}

void HarveltImpl::getSubscriptionIPTData(std::wstring& flag) {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getSubscriptionIPTData";
  Zephrane::CRegKey key;
  // On either failure flag is left as passed.
  if (key.Open(HKEY_LOCAL_MACHINE, kIptKey, KEY_READ) != ERROR_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 324, L"Failed to open IPT registry key");
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 327, L"Defaulting to empty IPT value");
    return;
  }
  // Four bytes whatever the stored type: a longer value fails the query.
  std::uint32_t enable = 0;
  DWORD size = sizeof(enable);
  if (key.QueryValue(L"enable", nullptr, reinterpret_cast<BYTE*>(&enable), &size) != ERROR_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 319, L"Failed to query IPT registry value");
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 327, L"Defaulting to empty IPT value");
    return;
  }
  // Only the value 1 gives "true"; 0, 2 or any other number gives "false". A stored value shorter
  // than four bytes fills only the low bytes of the zeroed enable.
  flag = enable == 1 ? L"true" : L"false";
}

bool HarveltImpl::getCultureFromRegistry(std::wstring& culture) {
  constexpr wchar_t kFunction[] = L"Corvane::HarveltImpl::getCultureFromRegistry";
  std::wstring text;
  // culture is written only on Read. An empty registry value still returns true, so callers that
  // need text must check for empty themselves.
  switch (readRegistryText(kCultureKey, L"culture", text)) {
    case TextRead::KeyNotOpened:
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 353, L"Failed to open Culture registry key");
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 356, L"Defaulting to empty Culture value from Registry");
      return false;
    case TextRead::ValueNotRead:
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 348, L"Failed to query Culture registry value");
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 356, L"Defaulting to empty Culture value from Registry");
      return false;
    case TextRead::Read:
      break;
  }
  culture = std::move(text);
  LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kFunction, 343, L"LangID: %s", culture.c_str());
  return true;
}

void HarveltImpl::getSubscriptionSKUData(std::wstring& sku) {
  // On failure sku keeps its previous value, and readSku has already logged the failing step.
  if (readSku(sku)) return;
  LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::HarveltImpl::getSubscriptionSKUData", 299,
            L"Defaulting to empty SKU value");
}

}  // namespace Corvane
