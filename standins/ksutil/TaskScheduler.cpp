/*
 * Registers and deletes daily program-launching tasks in the Task Scheduler root folder through
 * the COM Task Scheduler 2.0 interfaces. Each public call goes through inRootFolder, which brings
 * up COM on the thread, creates and connects the service, opens the root folder and then hands
 * both to a lambda; every step returns its HRESULT at the first failure. registerDailyTask builds
 * a new definition with one daily trigger and one exec action, then registers it by name. isoUtc
 * turns the trigger's start time into an ISO 8601 UTC string. Strings cross into COM as BSTRs
 * owned by UniqueBstr, which live only for the call they are passed to.
 */
#include "standins/ksutil/TaskScheduler.h"

#include "support/zephrane/ComHandles.h"

#include <taskschd.h>

#include <cwchar>
#include <new>

namespace KsUtilStandIn {

namespace {

using Zephrane::UniqueBstr;
using Zephrane::UniqueComPtr;

// COM for the length of one call: the multithreaded apartment when the thread has none yet, otherwise the one it is
// in.
class ComApartment {
 public:
  // CoInitializeEx returns S_FALSE when the thread already is in the multithreaded apartment and
  // RPC_E_CHANGED_MODE when it is single-threaded; both leave COM usable.
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    // Only a successful initialisation, S_FALSE included, is balanced here; RPC_E_CHANGED_MODE
    // added no reference, so uninitialising after it would end the caller's own COM.
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // S_OK when the thread can use COM now, else the failure.
  HRESULT status() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

UniqueBstr makeBstr(const std::wstring& text) {
  // Passing the length copies exactly text.size() characters, embedded nulls included; a null
  // result means the allocation failed.
  UniqueBstr bstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!bstr) throw std::bad_alloc();
  return bstr;
}

// The start boundary of a trigger: UTC, in the ISO 8601 form the Task Scheduler reads.
std::wstring isoUtc(std::uint32_t secondsSince1970) {
  constexpr ULONGLONG kIntervalsPerSecond = 10000000ull;
  constexpr ULONGLONG k1970InFileTime = 116444736000000000ull;
  ULARGE_INTEGER intervals;
  // The uint32 seconds widen to 64 bits before the multiply. Example: 86400 gives
  // 116444736000000000 + 864000000000 = 116445600000000000, which formats as 1970-01-02T00:00:00Z.
  intervals.QuadPart = k1970InFileTime + secondsSince1970 * kIntervalsPerSecond;
  FILETIME fileTime = {intervals.LowPart, intervals.HighPart};
  SYSTEMTIME time = {};
  ::FileTimeToSystemTime(&fileTime, &time);
  // The formatted text has 20 characters, since a uint32 of seconds always gives a four-digit
  // year, so 32 leaves room for the terminator.
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

// Runs work(service, root folder) with COM initialised and the service connected; the failure of a step before it.
template <typename Work>
HRESULT inRootFolder(const Work& work) {
  // Declared first so it is destroyed last: the root folder and service pointers below are
  // released while COM is still initialised.
  const ComApartment apartment;
  HRESULT hr = apartment.status();
  if (FAILED(hr)) return hr;
  UniqueComPtr<ITaskService> service;
  hr = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, service.putVoid());
  if (FAILED(hr)) return hr;
  // An empty VARIANT for server, user, domain and password connects to the local machine as the
  // calling user.
  VARIANT none;
  ::VariantInit(&none);
  hr = service->Connect(none, none, none, none);
  if (FAILED(hr)) return hr;
  UniqueComPtr<ITaskFolder> root;
  // The temporary BSTR lives until the end of the full expression, so get() stays valid for the
  // whole GetFolder call.
  hr = service->GetFolder(makeBstr(L"\\").get(), root.put());
  if (FAILED(hr)) return hr;
  return work(*service.get(), *root.get());
}

// A new item of a definition's collection (trigger or action) of the given kind, as the interface of that kind.
template <typename Specific, typename Item, typename Collection, typename Kind>
HRESULT createItem(Collection& collection, Kind kind, REFIID specificId, UniqueComPtr<Specific>& specific) {
  UniqueComPtr<Item> item;
  // Create hands back the generic ITrigger or IAction; the kind-specific settings need the
  // interface that QueryInterface yields.
  const HRESULT hr = collection.Create(kind, item.put());
  if (FAILED(hr)) return hr;
  return item->QueryInterface(specificId, specific.putVoid());
}

HRESULT addDailyTrigger(ITaskDefinition& definition, std::uint32_t startTime, std::uint32_t days) {
  UniqueComPtr<ITriggerCollection> triggers;
  HRESULT hr = definition.get_Triggers(triggers.put());
  if (FAILED(hr)) return hr;
  UniqueComPtr<IDailyTrigger> daily;
  hr = createItem<IDailyTrigger, ITrigger>(*triggers.get(), TASK_TRIGGER_DAILY, IID_IDailyTrigger, daily);
  if (FAILED(hr)) return hr;
  hr = daily->put_StartBoundary(makeBstr(isoUtc(startTime)).get());
  if (FAILED(hr)) return hr;
  // IDailyTrigger takes the interval as a short.
  return daily->put_DaysInterval(static_cast<short>(days));
}

HRESULT addProgramAction(ITaskDefinition& definition, const std::wstring& program, const std::wstring& arguments) {
  UniqueComPtr<IActionCollection> actions;
  HRESULT hr = definition.get_Actions(actions.put());
  if (FAILED(hr)) return hr;
  UniqueComPtr<IExecAction> exec;
  hr = createItem<IExecAction, IAction>(*actions.get(), TASK_ACTION_EXEC, IID_IExecAction, exec);
  if (FAILED(hr)) return hr;
  hr = exec->put_Path(makeBstr(program).get());
  if (FAILED(hr)) return hr;
  return exec->put_Arguments(makeBstr(arguments).get());
}

}  // namespace

HRESULT registerDailyTask(const std::wstring& name, const std::wstring& program, const std::wstring& arguments,
                          std::uint32_t startTime, std::uint32_t days) {
  return inRootFolder([&](ITaskService& service, ITaskFolder& root) {
    UniqueComPtr<ITaskDefinition> definition;
    HRESULT hr = service.NewTask(0, definition.put());
    if (FAILED(hr)) return hr;
    hr = addDailyTrigger(*definition.get(), startTime, days);
    if (FAILED(hr)) return hr;
    hr = addProgramAction(*definition.get(), program, arguments);
    if (FAILED(hr)) return hr;

    VARIANT none;
    ::VariantInit(&none);
    UniqueComPtr<IRegisteredTask> registered;
    // TASK_CREATE_OR_UPDATE replaces a task of the same name. Empty VARIANTs for user, password
    // and security descriptor, with TASK_LOGON_INTERACTIVE_TOKEN, run the task as whoever is
    // logged on interactively. The registered task is taken only to be released.
    return root.RegisterTaskDefinition(makeBstr(name).get(), definition.get(), TASK_CREATE_OR_UPDATE, none, none,
                                       TASK_LOGON_INTERACTIVE_TOKEN, none, registered.put());
  });
}

HRESULT deleteTask(const std::wstring& name) {
  return inRootFolder([&](ITaskService&, ITaskFolder& root) {
    const HRESULT hr = root.DeleteTask(makeBstr(name).get(), 0);
    // A missing task is reported as S_FALSE, so deleting an absent task is not a failure.
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_FALSE : hr;
  });
}

}  // namespace KsUtilStandIn
