#include "tests/harness/ComStandIns.h"

#include "standins/comsupport/ComSettings.h"
#include "standins/comsupport/TraceText.h"
#include "standins/registrybroker/KsRegistryBroker.h"
#include "standins/submgr/SubMgr.h"
#include "standins/yssel/YsselPlatform.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ProcessRunner.h"

#include <objbase.h>

#include <fstream>

namespace test {
namespace {

// Every write and deletion below this key passes KEY_WOW64_64KEY, so it lands in the 64-bit view
// whatever the bitness of the calling program.
constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID";

// Registered and unregistered with regsvr32 only together with a class whose localServer is true.
constexpr wchar_t kProxyStubLibrary[] = L"KsRegistryBrokerPS.dll";
// Upper bound, two minutes, on startRpcService's polling.
constexpr DWORD kServiceStartMs = 120000;

// One row of kRegistrations: what registration writes for one class, and the name that the lookups
// match.
struct Registration {
  ComClass which;
  const wchar_t* name;
  CLSID clsid;
  const wchar_t* description;
  const wchar_t* fileName;  // in the build folder
  bool localServer;         // else in-process
};

// The table's order is the order in which RegisterComStandIns and UnregisterComStandIns visit the
// classes.
const Registration kRegistrations[] = {
    {ComClass::PlatformClient, L"PlatformClient", CLSID_YsselClient, L"Yssel platform client (stand-in)",
     L"YsselPlatform.dll", false},
    {ComClass::PlatformCache, L"PlatformCache", CLSID_YsselGenericCacheObject,
     L"Yssel generic cache object (stand-in)", L"YsselPlatform.dll", false},
    {ComClass::SubscriptionManager, L"SubscriptionManager", CLSID_SubMgrFactory,
     L"Subscription manager factory (stand-in)", L"SubMgr.dll", false},
    {ComClass::RegistryBroker, L"RegistryBroker", CLSID_KsRegistryBroker, L"Registry broker (stand-in)",
     L"KsRegistryBroker.exe", true},
};

// Linear search over the table; an enumerator with no row gets the first row.
const Registration& registrationOf(ComClass which) {
  for (const auto& registration : kRegistrations) {
    if (registration.which == which) return registration;
  }
  return kRegistrations[0];
}

// RegCreateKeyExW creates any missing keys along path; a null name sets the key's default value.
// The byte count includes the terminating null, so "Both" is 5 wchar_t, 10 bytes. The result is
// S_OK or the first failing status as an HRESULT.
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
  // RegDeleteTreeW needs the parent opened with full access; a missing parent or child both give
  // ERROR_FILE_NOT_FOUND, which maps to S_OK.
  LSTATUS status = ::RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put());
  if (status == ERROR_SUCCESS) status = ::RegDeleteTreeW(key.get(), child.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

// regsvr32 of the system folder over a library of the build folder, silently; "/u" unregisters.
HRESULT runRegsvr32(const std::wstring& options, const wchar_t* fileName) {
  wchar_t system[MAX_PATH] = {};
  // The full path from GetSystemDirectoryW picks the system's regsvr32 rather than one found on a
  // search path.
  if (::GetSystemDirectoryW(system, MAX_PATH) == 0) return HRESULT_FROM_WIN32(::GetLastError());
  const ProcessResult run = RunProgram(std::wstring(system) + L"\\regsvr32.exe",
                                       options + L" \"" + BinaryFolder() + L"\\" + fileName + L"\"");
  if (!run.started) return HRESULT_FROM_WIN32(run.startError);
  // Only exit code 0 counts as success; every other code becomes E_FAIL and the code itself is not
  // kept.
  return run.exitCode == 0 ? S_OK : E_FAIL;
}

// Starts the RPC service and waits until it runs. In a new prefix the database may still be locked, or the first
// start may time out: the start is tried again until it runs or the time runs out.
HRESULT startRpcService() {
  Zephrane::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return HRESULT_FROM_WIN32(::GetLastError());
  Zephrane::UniqueServiceHandle service(
      ::OpenServiceW(manager.get(), L"RpcSs", SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return HRESULT_FROM_WIN32(::GetLastError());
  // One deadline covers every query and start attempt of the loop below.
  const ULONGLONG deadline = ::GetTickCount64() + kServiceStartMs;
  for (;;) {
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(service.get(), &status)) return HRESULT_FROM_WIN32(::GetLastError());
    if (status.dwCurrentState == SERVICE_RUNNING) return S_OK;
    // A start is issued only while the service is stopped; a pending state is just polled. The
    // three tolerated errors (a race with another start, a locked database, a first start that
    // timed out) keep the loop going.
    if (status.dwCurrentState == SERVICE_STOPPED && !::StartServiceW(service.get(), 0, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_SERVICE_ALREADY_RUNNING && error != ERROR_SERVICE_DATABASE_LOCKED &&
          error != ERROR_SERVICE_REQUEST_TIMEOUT) {
        return HRESULT_FROM_WIN32(error);
      }
    }
    // Polls every 50 ms until the service runs or the deadline passes.
    if (::GetTickCount64() > deadline) return HRESULT_FROM_WIN32(ERROR_SERVICE_REQUEST_TIMEOUT);
    ::Sleep(50);
  }
}

// For example, PlatformCache gives kSettingsKey followed by "\PlatformCache".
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

// Each step runs only if all earlier ones succeeded. A local server gets LocalServer32 with the
// path in quotes and then the proxy/stub library; an in-process server gets InprocServer32 with
// the plain path and ThreadingModel "Both".
HRESULT RegisterComStandIn(ComClass which) {
  const Registration& registration = registrationOf(which);
  const std::wstring clsid = ComStandIn::guidText(registration.clsid);
  const std::wstring classKey = std::wstring(kClassesKey) + L"\\" + clsid;
  const std::wstring file = BinaryFolder() + L"\\" + registration.fileName;
  HRESULT result = deleteTree(HKEY_LOCAL_MACHINE, kClassesKey, clsid);
  if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, classKey, nullptr, registration.description);
  if (registration.localServer) {
    const std::wstring server = classKey + L"\\LocalServer32";
    if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, server, nullptr, L"\"" + file + L"\"");
    if (SUCCEEDED(result)) result = runRegsvr32(L"/s", kProxyStubLibrary);
    return result;
  }
  const std::wstring server = classKey + L"\\InprocServer32";
  if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, server, nullptr, file);
  if (SUCCEEDED(result)) result = setText(HKEY_LOCAL_MACHINE, server, L"ThreadingModel", L"Both");
  return result;
}

HRESULT UnregisterComStandIn(ComClass which) {
  const Registration& registration = registrationOf(which);
  HRESULT result = deleteTree(HKEY_LOCAL_MACHINE, kClassesKey, ComStandIn::guidText(registration.clsid));
  // The proxy/stub library is unregistered only after the CLSID tree is gone, and only for the
  // local-server class.
  if (SUCCEEDED(result) && registration.localServer) result = runRegsvr32(L"/s /u", kProxyStubLibrary);
  return result;
}

HRESULT RegisterComStandIns() {
  // If the RPC service fails to start, every registration is skipped and its HRESULT is returned.
  HRESULT result = startRpcService();
  for (const auto& registration : kRegistrations) {
    if (SUCCEEDED(result)) result = RegisterComStandIn(registration.which);
  }
  return result;
}

HRESULT UnregisterComStandIns() {
  // Stops at the first failure, leaving the later classes still registered.
  for (const auto& registration : kRegistrations) {
    const HRESULT result = UnregisterComStandIn(registration.which);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// ASSERT_EQ inside an Environment's SetUp records a fatal failure if any registration step fails.
void ComStandInsRegistered::SetUp() { ASSERT_EQ(RegisterComStandIns(), S_OK); }

void ComStandInsRegistered::TearDown() { EXPECT_EQ(UnregisterComStandIns(), S_OK); }

// Each of the two values is written when its path is non-empty and deleted when it is empty; if
// the key cannot be opened there is nothing to delete.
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

// Deletes the whole per-class key; a key that is already gone counts as deleted.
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
  // Binary mode with truncation: the bytes land exactly as given and replace any earlier text.
  std::ofstream file(settingsPath_.c_str(), std::ios::binary | std::ios::trunc);
  file << settings;
}

// Trace rereads the file on each call; only lines whose what matches exactly are kept, in file
// order, moved out of the temporary vector.
std::vector<TraceLine> ScopedComStandIn::Calls(const std::wstring& what) const {
  std::vector<TraceLine> calls;
  for (auto& line : Trace()) {
    if (line.what == what) calls.push_back(std::move(line));
  }
  return calls;
}

}  // namespace test
