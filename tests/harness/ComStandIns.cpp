#include "tests/harness/ComStandIns.h"

#include "standins/comsupport/ComSettings.h"
#include "standins/comsupport/TraceText.h"
#include "standins/submgr/SubMgr.h"
#include "standins/yssel/YsselPlatform.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ProcessRunner.h"

#include <objbase.h>

#include <fstream>
#include <iterator>

namespace test {
namespace {

constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID";

struct Registration {
  ComClass which;
  const wchar_t* name;
  CLSID clsid;
  const wchar_t* description;
  const wchar_t* fileName;  // in the build folder
};

const Registration kRegistrations[] = {
    {ComClass::PlatformClient, L"PlatformClient", CLSID_YsselClient, L"Yssel platform client (stand-in)",
     L"YsselPlatform.dll"},
    {ComClass::PlatformCache, L"PlatformCache", CLSID_YsselGenericCacheObject,
     L"Yssel generic cache object (stand-in)", L"YsselPlatform.dll"},
    {ComClass::SubscriptionManager, L"SubscriptionManager", CLSID_SubMgrFactory,
     L"Subscription manager factory (stand-in)", L"SubMgr.dll"},
};

const Registration& registrationOf(ComClass which) {
  for (const auto& registration : kRegistrations) {
    if (registration.which == which) return registration;
  }
  return kRegistrations[0];
}

HRESULT setText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  Zephrane::UniqueHkey key;
  LSTATUS status = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                     key.put(), nullptr);
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  return HRESULT_FROM_WIN32(status);
}

// Deletes root\parent\child with everything below it; a missing key counts as deleted.
HRESULT deleteTree(HKEY root, const std::wstring& parent, const std::wstring& child) {
  Zephrane::UniqueHkey key;
  LSTATUS status = ::RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put());
  if (status == ERROR_SUCCESS) status = ::RegDeleteTreeW(key.get(), child.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

std::wstring settingsKeyOf(ComClass which) {
  return std::wstring(ComStandIn::kSettingsKey) + L"\\" + ComClassName(which);
}



}  // namespace

const wchar_t* ComClassName(ComClass which) { return registrationOf(which).name; }

bool ComClassNamed(const std::wstring& name, ComClass& which) {
  for (const auto& registration : kRegistrations) {
    if (name == registration.name) {
      which = registration.which;
      return true;
    }
  }
  return false;
}

HRESULT RegisterComStandIn(ComClass which) {
  const Registration& registration = registrationOf(which);
  const std::wstring classKey = std::wstring(kClassesKey) + L"\\" + ComStandIn::guidText(registration.clsid);
  HRESULT result = deleteTree(HKEY_LOCAL_MACHINE, kClassesKey, ComStandIn::guidText(registration.clsid));
  if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, classKey, nullptr, registration.description);
  const std::wstring server = classKey + L"\\InprocServer32";
  if (SUCCEEDED(result)) {
    result = setText(HKEY_LOCAL_MACHINE, server, nullptr, BinaryFolder() + L"\\" + registration.fileName);
  }
  if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, server, L"ThreadingModel", L"Both");
  return result;
}

HRESULT UnregisterComStandIn(ComClass which) {
  return deleteTree(HKEY_LOCAL_MACHINE, kClassesKey, ComStandIn::guidText(registrationOf(which).clsid));
}

HRESULT RegisterComStandIns() {
  for (const auto& registration : kRegistrations) {
    const HRESULT result = RegisterComStandIn(registration.which);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

HRESULT UnregisterComStandIns() {
  for (const auto& registration : kRegistrations) {
    const HRESULT result = UnregisterComStandIn(registration.which);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

void ComStandInsRegistered::SetUp() { ASSERT_EQ(RegisterComStandIns(), S_OK); }

void ComStandInsRegistered::TearDown() { EXPECT_EQ(UnregisterComStandIns(), S_OK); }

void SetComStandInFiles(ComClass which, const std::wstring& settingsFile, const std::wstring& traceFile) {
  const std::wstring key = settingsKeyOf(which);
  const std::pair<const wchar_t*, const std::wstring*> values[] = {
      {ComStandIn::kSettingsFileValue, &settingsFile}, {ComStandIn::kTraceFileValue, &traceFile}};
  for (const auto& value : values) {
    if (!value.second->empty()) {
      setText(HKEY_LOCAL_MACHINE, key, value.first, *value.second);
      continue;
    }
    Zephrane::UniqueHkey opened;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, opened.put()) ==
        ERROR_SUCCESS) {
      ::RegDeleteValueW(opened.get(), value.first);
    }
  }
}

void ClearComStandInFiles(ComClass which) {
  deleteTree(HKEY_LOCAL_MACHINE, ComStandIn::kSettingsKey, ComClassName(which));
}


ScopedComStandIn::ScopedComStandIn(ComClass which, const ScratchFolder& folder, const std::string& settings)
    : which_(which),
      settingsPath_(folder.PathOf(std::wstring(ComClassName(which)) + L".ini")),
      tracePath_(folder.PathOf(std::wstring(ComClassName(which)) + L".trace")) {
  SetSettings(settings);
  SetComStandInFiles(which_, settingsPath_, tracePath_);
}

ScopedComStandIn::~ScopedComStandIn() { ClearComStandInFiles(which_); }

void ScopedComStandIn::SetSettings(const std::string& settings) {
  std::ofstream file(settingsPath_.c_str(), std::ios::binary | std::ios::trunc);
  file << settings;
}

std::vector<TraceLine> ScopedComStandIn::Calls(const std::wstring& what) const {
  std::vector<TraceLine> calls;
  for (auto& line : Trace()) {
    if (line.what == what) calls.push_back(std::move(line));
  }
  return calls;
}

}  // namespace test
