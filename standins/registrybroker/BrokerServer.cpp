/*
 * Runs the COM local server. It returns at once unless COM started it, initializes multithreaded
 * COM, loads the broker's settings to get its idle time, and registers one class object. It then
 * waits on an auto-reset event that ModuleUsage signals when the module becomes unused. It leaves
 * when the last object is released or the idle time runs out, and traces start and exit as
 * instance 0.
 */
#include "standins/registrybroker/BrokerServer.h"

#include "standins/common/SettingsText.h"
#include "standins/comsupport/CallTracer.h"
#include "standins/comsupport/KsClassObject.h"
#include "standins/comsupport/ModuleUsage.h"
#include "standins/registrybroker/RegistryBroker.h"
#include "support/zephrane/ComHandles.h"
#include "support/zephrane/UniqueHandles.h"

#include <objbase.h>

namespace BrokerStandIn {

namespace {

// The search ignores case and looks for the switch anywhere in the line, so "x -EMBEDDING" counts
// as well.
bool startedByCom(const std::wstring& commandLine) {
  const std::wstring lower = StandIn::lowerCase(commandLine);
  return lower.find(L"-embedding") != std::wstring::npos || lower.find(L"/embedding") != std::wstring::npos;
}

// Waits until the server may leave; the reason it gives.
const wchar_t* waitForTheEnd(HANDLE unused, DWORD idleTimeoutMs) {
  for (;;) {
    const DWORD idle = ComStandIn::ModuleUsage::idleMilliseconds();
    // The wait lasts only the rest of the idle period. Example: a timeout of 5000 with 1200 ms
    // idle waits 3800 ms; once idle reaches the timeout the wait is 0, a mere poll.
    const DWORD wait = ::WaitForSingleObject(unused, idle >= idleTimeoutMs ? 0 : idleTimeoutMs - idle);
    // A signal alone is not enough, because a client may create an object after the signal; the
    // count is checked again, and the loop goes on otherwise.
    if (wait == WAIT_OBJECT_0 && ComStandIn::ModuleUsage::count() == 0) return L"LastObjectReleased";
    if (ComStandIn::ModuleUsage::idleMilliseconds() >= idleTimeoutMs) {
      return ComStandIn::ModuleUsage::count() == 0 ? L"Idle" : L"IdleWithObjectsLeft";
    }
  }
}

}  // namespace

int BrokerServer::run(const std::wstring& commandLine) {
  if (!startedByCom(commandLine)) return 2;
  HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result)) return result;

  ComStandIn::ComSettings settings;
  ComStandIn::ComSettings::load(RegistryBroker::kClass.name, *RegistryBroker::kClass.schema, settings);
  const DWORD idleTimeoutMs = settings.number(L"IdleTimeoutMs", RegistryBroker::kDefaultIdleTimeoutMs);
  const std::wstring process = L"pid=" + std::to_wstring(::GetCurrentProcessId());

  // An auto-reset event, unset at first, so each time it is signalled only one wait returns.
  Zephrane::UniqueHandle unused(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ComStandIn::ModuleUsage::signalWhenUnused(unused.get());
  DWORD cookie = 0;
  {
    // This reference is released when the block ends, whatever the registration's result;
    // CoRegisterClassObject takes its own reference when it succeeds.
    Zephrane::UniqueComPtr<ComStandIn::KsClassObject> classObject(
        new ComStandIn::KsClassObject(RegistryBroker::kClass));
    result = ::CoRegisterClassObject(CLSID_KsRegistryBroker, classObject.get(), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  }
  ComStandIn::CallTracer::traceOnce(settings.traceFile(), 0, L"ServerStart",
                                    process + L" commandLine=" + ComStandIn::bstrText(commandLine.c_str()),
                                    ComStandIn::hresultText(result));
  const wchar_t* reason = L"ClassObjectNotRegistered";
  if (SUCCEEDED(result)) {
    // The idle time counts from here: starting the process may take longer than the idle time itself.
    ComStandIn::ModuleUsage::noteActivity();
    reason = waitForTheEnd(unused.get(), idleTimeoutMs);
    ::CoRevokeClassObject(cookie);
  }
  ComStandIn::CallTracer::traceOnce(settings.traceFile(), 0, L"ServerExit", process + L" reason=" + reason,
                                    ComStandIn::hresultText(result));
  // The event is unhooked before its handle closes at return, so nothing signals a closed handle.
  ComStandIn::ModuleUsage::signalWhenUnused(nullptr);
  ::CoUninitialize();
  // A failing HRESULT becomes the process exit code.
  return SUCCEEDED(result) ? 0 : result;
}

}  // namespace BrokerStandIn
