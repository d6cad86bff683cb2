// A module library for tests of the host's module framework. It implements the seven module exports and records
// every call it receives, one line per call, in "<file name without extension>.trace" beside its own file (see
// TestModuleTrace.h for the line format). "<file name without extension>.ini" beside it steers it, read afresh at
// every call:
//   [Fail]     <export>=<status>    the export does nothing and returns that status (decimal or 0x hex)
//   [Unload]   From=<export>        the export calls the host's unload function with the module's name; From=Callback
//                                   does so from the bus callback
//   [Bus]      Subscribe=<topic>    InitializeModule subscribes to the topic through the bus table it is handed
//   [Bus]      Publish=<topic>      StartModule publishes a message on the topic
//   [Callback] StayUntilDestroyed=1 the bus callback stays in the library's own code after asking to leave, writing
//                                   to the library's own data, until DestroyModule has been called
//   [Callback] StayUntilEvent=<name> the same until the named manual-reset event is set: the callback opens (or
//                                   creates) it when it is called, before asking to leave, and "CallbackEnded" gets
//                                   wait=<the wait's result> (0: the event was set)
//   [Trace]    Detach=1             unloading the library (not the end of the process) traces "Detach"
// The bus callback traces "Callback" when it is called, before it asks to leave, and "CallbackEnded", with the
// result of its request to leave, as the last thing it does. The subscription is never ended by the module: it lives
// with the bus instance, as does the callback's context, which is the library's own data.
// Copy the file under another name or into another folder to get a module with a trace of its own.

#include "common/ModuleContract.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct ModuleHandle {
  std::wstring name;
  void* unloadContext = nullptr;
  UnloadFunction unloadFunction = nullptr;
};

namespace {

HMODULE g_self = nullptr;
std::mutex g_traceMutex;
std::atomic<std::uint32_t> g_sequence{0};

// What the bus callback needs, kept in the library's own data: the callback may outlive the module object.
struct BusState {
  MessageManagerHandle* handle = nullptr;
  PublishFunction publish = nullptr;
  void* unloadContext = nullptr;
  UnloadFunction unloadFunction = nullptr;
  wchar_t moduleName[128] = {};
};
BusState g_bus;
volatile std::uint32_t g_touched[256];

// Whether DestroyModule has been called, for a callback that stays until then.
std::mutex g_destroyedMutex;
std::condition_variable g_destroyedSignal;
bool g_destroyed = false;

// The path of this library without its extension; empty when it cannot be had whole: a path that filled the
// buffer was cut, and a file named after a cut path would be somebody else's.
std::wstring OwnPathStem() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(g_self, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring path(buffer, length);
  const std::size_t dot = path.rfind(L'.');
  const std::size_t slash = path.rfind(L'\\');
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) path.resize(dot);
  return path;
}

std::wstring Hex(const void* pointer) {
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return text;
}

std::wstring Number(unsigned long long value) {
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%llu", value);
  return text;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

std::wstring Setting(const std::wstring& stem, const wchar_t* section, const wchar_t* key) {
  if (stem.empty()) return std::wstring();
  const std::wstring settings = stem + L".ini";
  wchar_t value[256] = {};
  ::GetPrivateProfileStringW(section, key, L"", value, 256, settings.c_str());
  return value;
}

// The forced status of an export, when the settings name one.
bool ForcedStatus(const std::wstring& stem, const wchar_t* exportName, ModuleStatus& status) {
  const std::wstring value = Setting(stem, L"Fail", exportName);
  if (value.empty()) return false;
  status = static_cast<ModuleStatus>(std::wcstoul(value.c_str(), nullptr, 0));
  return true;
}

bool UnloadFrom(const std::wstring& stem, const wchar_t* exportName) {
  return Setting(stem, L"Unload", L"From") == exportName;
}

// One call: its arguments as "key=value" fields, in order; the result is added when the call ends.
class Call {
 public:
  explicit Call(const wchar_t* exportName) : exportName_(exportName), stem_(OwnPathStem()) {}

  void Add(const std::wstring& key, const std::wstring& value) { fields_.push_back(key + L"=" + value); }
  const std::wstring& Stem() const { return stem_; }
  const wchar_t* Name() const { return exportName_; }

  ModuleStatus Finish(ModuleStatus result) {
    if (stem_.empty()) return result;
    std::lock_guard<std::mutex> lock(g_traceMutex);
    std::wstring line = Number(++g_sequence) + L"|" + Number(::GetCurrentThreadId()) + L"|" + exportName_ + L"|" +
                        Number(result);
    for (const std::wstring& field : fields_) line += L"|" + field;
    const std::string bytes = Utf8(line) + "\n";
    Zephrane::UniqueFileHandle file(::CreateFileW((stem_ + L".trace").c_str(), FILE_APPEND_DATA,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      DWORD written = 0;
      ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    return result;
  }

 private:
  const wchar_t* exportName_;
  std::wstring stem_;
  std::vector<std::wstring> fields_;
};

// A message from this module on topic, through the bus table of InitializeModule.
ModuleStatus Publish(const std::wstring& topic) {
  if (g_bus.publish == nullptr) return MODULE_STATUS_INVALID_STATE;
  const std::wstring sender = g_bus.moduleName;
  const std::wstring payload = L"from " + sender;
  MessageHeader header = {};
  header.version = 1;
  header.kind = 0x0B;
  const std::size_t characters = topic.size() + sender.size() + payload.size() + 3;
  header.messageSize = static_cast<std::uint32_t>(sizeof(header) + 2 * characters);
  return g_bus.publish(g_bus.handle, &header, topic.c_str(), sender.c_str(), payload.c_str());
}

// The subscription callback: runs on a thread of the bus, in this library's code.
std::uint32_t OnMessage(void* context, const MessageHeader*, const wchar_t* name, const wchar_t*, const wchar_t*) {
  try {
    BusState& bus = *static_cast<BusState*>(context);
    Call called(L"Callback");
    called.Add(L"name", name != nullptr ? name : L"(null)");
    called.Finish(MODULE_STATUS_SUCCESS);
    Call ended(L"CallbackEnded");
    // Opened before asking to leave: from then on the host may stop the bus at any moment, and a set made while
    // nobody held the event open would be lost.
    const std::wstring stayUntil = Setting(ended.Stem(), L"Callback", L"StayUntilEvent");
    Zephrane::UniqueHandle event;
    if (!stayUntil.empty()) event.reset(::CreateEventW(nullptr, TRUE, FALSE, stayUntil.c_str()));
    if (UnloadFrom(ended.Stem(), L"Callback") && bus.unloadFunction != nullptr) {
      ended.Add(L"unload", Number(bus.unloadFunction(bus.unloadContext, bus.moduleName)));
    }
    if (Setting(ended.Stem(), L"Callback", L"StayUntilDestroyed") == L"1") {
      std::unique_lock<std::mutex> lock(g_destroyedMutex);
      g_destroyedSignal.wait(lock, [] { return g_destroyed; });
    }
    if (!stayUntil.empty()) ended.Add(L"wait", Number(::WaitForSingleObject(event.get(), INFINITE)));
    // Still in the library's code and data: had the library been unloaded meanwhile, this would fault.
    for (volatile std::uint32_t& cell : g_touched) cell = cell + 1;
    ended.Finish(MODULE_STATUS_SUCCESS);
  } catch (...) {
  }
  return MODULE_STATUS_SUCCESS;
}

// The common course of the exports that take only the handle.
ModuleStatus SimpleExport(const wchar_t* exportName, ModuleHandle* handle) {
  try {
    Call call(exportName);
    call.Add(L"handle", Hex(handle));
    if (handle == nullptr) return call.Finish(MODULE_STATUS_INVALID_PARAMETER);
    ModuleStatus forced = MODULE_STATUS_SUCCESS;
    if (ForcedStatus(call.Stem(), exportName, forced)) return call.Finish(forced);
    const std::wstring topic = Setting(call.Stem(), L"Bus", L"Publish");
    if (std::wcscmp(exportName, L"StartModule") == 0 && !topic.empty()) call.Add(L"publish", Number(Publish(topic)));
    if (UnloadFrom(call.Stem(), exportName) && handle->unloadFunction != nullptr) {
      call.Add(L"unload", Number(handle->unloadFunction(handle->unloadContext, handle->name.c_str())));
    }
    return call.Finish(MODULE_STATUS_SUCCESS);
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  // Only an unload by FreeLibrary: at the end of the process other threads may have died holding the trace lock.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    try {
      Call detach(L"Detach");
      if (Setting(detach.Stem(), L"Trace", L"Detach") == L"1") detach.Finish(MODULE_STATUS_SUCCESS);
    } catch (...) {
    }
  }
  return TRUE;
}

ModuleStatus NewModule(ModuleHandle** out) {
  try {
    Call call(L"NewModule");
    if (out == nullptr) return call.Finish(MODULE_STATUS_INVALID_PARAMETER);
    ModuleStatus forced = MODULE_STATUS_SUCCESS;
    if (ForcedStatus(call.Stem(), L"NewModule", forced)) return call.Finish(forced);
    ModuleHandle* handle = new (std::nothrow) ModuleHandle();
    if (handle == nullptr) return call.Finish(MODULE_STATUS_UNSUCCESSFUL);
    *out = handle;
    call.Add(L"handle", Hex(handle));
    return call.Finish(MODULE_STATUS_SUCCESS);
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

ModuleStatus DestroyModule(ModuleHandle* handle) {
  try {
    Call call(L"DestroyModule");
    call.Add(L"handle", Hex(handle));
    if (handle == nullptr) return call.Finish(MODULE_STATUS_INVALID_PARAMETER);
    ModuleStatus forced = MODULE_STATUS_SUCCESS;
    // A forced failure still frees the object: the host never passes the handle again.
    const bool fails = ForcedStatus(call.Stem(), L"DestroyModule", forced);
    delete handle;
    call.Finish(fails ? forced : MODULE_STATUS_SUCCESS);
    {
      std::lock_guard<std::mutex> lock(g_destroyedMutex);
      g_destroyed = true;
    }
    g_destroyedSignal.notify_all();
    return fails ? forced : MODULE_STATUS_SUCCESS;
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

ModuleStatus InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                              std::uint32_t parameterCount, const wchar_t* const* parameterNames,
                              const wchar_t* const* parameterValues, MessageManagerHandle* busHandle,
                              PublishFunction publish, RequestFunction request,
                              InvalidateReplyCallbackFunction invalidateReplyCallback, SubscribeFunction subscribe,
                              SubscribeFilterFunction subscribeFilter, UnsubscribeFunction unsubscribe,
                              void* unloadContext, UnloadFunction unloadFunction) {
  Call call(L"InitializeModule");
  try {
    call.Add(L"handle", Hex(handle));
    call.Add(L"name", moduleName != nullptr ? moduleName : L"(null)");
    call.Add(L"config", configFilePath != nullptr ? configFilePath : L"(null)");
    call.Add(L"count", Number(parameterCount));
    for (std::uint32_t i = 0; i < parameterCount; ++i) {
      call.Add(L"param:" + std::wstring(parameterNames[i]), parameterValues[i]);
    }
    call.Add(L"bus", Hex(busHandle));
    call.Add(L"Publish", Hex(reinterpret_cast<const void*>(publish)));
    call.Add(L"Request", Hex(reinterpret_cast<const void*>(request)));
    call.Add(L"InvalidateReplyCallback", Hex(reinterpret_cast<const void*>(invalidateReplyCallback)));
    call.Add(L"Subscribe", Hex(reinterpret_cast<const void*>(subscribe)));
    call.Add(L"SubscribeFilter", Hex(reinterpret_cast<const void*>(subscribeFilter)));
    call.Add(L"Unsubscribe", Hex(reinterpret_cast<const void*>(unsubscribe)));
    call.Add(L"unloadContext", Hex(unloadContext));
    call.Add(L"unloadFunction", Hex(reinterpret_cast<const void*>(unloadFunction)));
    if (handle == nullptr) return call.Finish(MODULE_STATUS_INVALID_PARAMETER);
    ModuleStatus forced = MODULE_STATUS_SUCCESS;
    if (ForcedStatus(call.Stem(), L"InitializeModule", forced)) return call.Finish(forced);
    handle->name = moduleName;
    handle->unloadContext = unloadContext;
    handle->unloadFunction = unloadFunction;
    g_bus.handle = busHandle;
    g_bus.publish = publish;
    g_bus.unloadContext = unloadContext;
    g_bus.unloadFunction = unloadFunction;
    ::lstrcpynW(g_bus.moduleName, moduleName, 128);
    const std::wstring topic = Setting(call.Stem(), L"Bus", L"Subscribe");
    if (!topic.empty() && subscribe != nullptr) {
      call.Add(L"subscription", Number(subscribe(busHandle, &g_bus, &OnMessage, topic.c_str(), moduleName)));
    }
    if (UnloadFrom(call.Stem(), L"InitializeModule") && unloadFunction != nullptr) {
      call.Add(L"unload", Number(unloadFunction(unloadContext, moduleName)));
    }
    return call.Finish(MODULE_STATUS_SUCCESS);
  } catch (...) {
    return call.Finish(MODULE_STATUS_UNKNOWN_EXCEPTION);
  }
}

ModuleStatus StartModule(ModuleHandle* handle) { return SimpleExport(L"StartModule", handle); }

ModuleStatus StopModule(ModuleHandle* handle) { return SimpleExport(L"StopModule", handle); }

ModuleStatus UninitializeModule(ModuleHandle* handle) { return SimpleExport(L"UninitializeModule", handle); }

ModuleStatus DirectMessage(ModuleHandle* handle, const MessageHeader* header, const wchar_t* name,
                           const wchar_t* sender, const wchar_t* payload) {
  Call call(L"DirectMessage");
  try {
    call.Add(L"handle", Hex(handle));
    if (header != nullptr) {
      call.Add(L"size", Number(header->messageSize));
      call.Add(L"flags", Number(header->flags));
    }
    call.Add(L"name", name != nullptr ? name : L"(null)");
    call.Add(L"sender", sender != nullptr ? sender : L"(null)");
    call.Add(L"payload", payload != nullptr ? payload : L"(null)");
    if (handle == nullptr) return call.Finish(MODULE_STATUS_INVALID_PARAMETER);
    ModuleStatus forced = MODULE_STATUS_SUCCESS;
    if (ForcedStatus(call.Stem(), L"DirectMessage", forced)) return call.Finish(forced);
    return call.Finish(MODULE_STATUS_SUCCESS);
  } catch (...) {
    return call.Finish(MODULE_STATUS_UNKNOWN_EXCEPTION);
  }
}

}  // extern "C"
