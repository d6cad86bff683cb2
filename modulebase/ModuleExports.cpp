#include "modulebase/ModuleExports.h"

#include "framework/message/Message.h"
#include "framework/quorlink/QuorlinkClientImpl.h"
#include "framework/quorlink/QuorlinkShim.h"
#include "modulebase/BaseModule.h"
#include "modulebase/ModuleHandle.h"
#include "modulebase/ModuleManagerShim.h"
#include "modulebase/ModuleObjectFactory.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>
#include <string>

namespace {

constexpr wchar_t kSource[] = L"ModuleExports";
constexpr wchar_t kInvalidHandle[] = L"Invalid handle.";

// The bus may still deliver to a module on its own threads until the module's subscriptions are ended, and a
// destructor cannot run base-class code before the derived class's: a module on the module base is cut off from the
// bus, and its running callbacks are waited for, before its destructor begins.
void deleteModule(Vorlund::Module* module) {
  if (auto* base = dynamic_cast<Vorlund::BaseModule*>(module)) base->closeBusClient();
  delete module;
}

// The module object of a handle; null for a null handle or a holder without one.
Vorlund::Module* moduleOf(ModuleHandle* handle) { return handle != nullptr ? handle->module : nullptr; }

// The record and status of every export given a null handle, or a holder without a module object.
ModuleStatus invalidHandle(const wchar_t* exportName, std::uint32_t line) {
  LogRecord(LOG_LEVEL_ERROR, kSource, exportName, line, kInvalidHandle);
  return MODULE_STATUS_INVALID_PARAMETER;
}

// Runs an export's body through the call guard. The closure becomes the guard's std::function inside this catch
// region: that conversion may allocate, and no exception may leave an export.
template <typename Body>
ModuleStatus runGuarded(const Body& body) noexcept {
  try {
    return invokeGuarded(body);
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

bool validParameters(std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values) {
  if (count == 0) return true;
  if (names == nullptr || values == nullptr) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Each module library has its own process logger; it is made by the library's first record with this identity.
  if (reason == DLL_PROCESS_ATTACH) g_loggingIdentity = LoggingIdentity{nullptr, L"Corvane", instance, nullptr, 0};
  return TRUE;
}

ModuleStatus NewModule(ModuleHandle** handle) {
  if (handle == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"NewModule", 37, L"Invalid handle address.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return runGuarded([handle] {
    std::unique_ptr<Vorlund::Module> module(Vorlund::createModuleObject());
    if (!module) return MODULE_STATUS_UNSUCCESSFUL;
    // The object stays owned here until the holder that takes it over exists.
    *handle = new ModuleHandle{&deleteModule, module.get()};
    module.release();
    return MODULE_STATUS_SUCCESS;
  });
}

ModuleStatus DestroyModule(ModuleHandle* handle) {
  if (handle == nullptr) return invalidHandle(L"DestroyModule", 61);
  return runGuarded([handle] {
    const std::unique_ptr<ModuleHandle> holder(handle);
    if (holder->module != nullptr) holder->deleter(holder->module);
    return MODULE_STATUS_SUCCESS;
  });
}

ModuleStatus InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                              std::uint32_t parameterCount, const wchar_t* const* parameterNames,
                              const wchar_t* const* parameterValues, MessageManagerHandle* busHandle,
                              PublishFunction publish, RequestFunction request,
                              InvalidateReplyCallbackFunction invalidateReplyCallback, SubscribeFunction subscribe,
                              SubscribeFilterFunction subscribeFilter, UnsubscribeFunction unsubscribe,
                              void* unloadContext, UnloadFunction unloadFunction) {
  Vorlund::Module* const module = moduleOf(handle);
  if (module == nullptr) return invalidHandle(L"InitializeModule", 82);
  if (moduleName == nullptr || configFilePath == nullptr ||
      !validParameters(parameterCount, parameterNames, parameterValues)) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"InitializeModule", 88,
              L"Invalid module name, configuration file path or parameters.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return runGuarded([&] {
    auto* const base = dynamic_cast<Vorlund::BaseModule*>(module);
    if (base == nullptr) return module->initialize();

    ModuleParameters parameters;
    for (std::uint32_t i = 0; i < parameterCount; ++i) parameters.emplace(parameterNames[i], parameterValues[i]);
    // The bus values arrive in another order than the table's.
    const QuorlinkApiTable table = {
        busHandle, publish, request, subscribe, subscribeFilter, unsubscribe, invalidateReplyCallback};
    auto client = std::make_shared<Vorlund::QuorlinkClientImpl>(std::make_shared<Vorlund::QuorlinkShim>(table));
    auto manager = std::make_shared<Vorlund::ModuleManagerShim>(unloadContext, unloadFunction);

    const ModuleStatus status =
        base->baseInitialize(moduleName, configFilePath, parameters, std::move(client), std::move(manager));
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"InitializeModule::<lambda_1>::operator ()", 110,
                L"Failed to initialize base module. Error code %lu.", static_cast<unsigned long>(status));
      return status;
    }
    return module->initialize();
  });
}

ModuleStatus StartModule(ModuleHandle* handle) {
  Vorlund::Module* const module = moduleOf(handle);
  if (module == nullptr) return invalidHandle(L"StartModule", 125);
  return runGuarded([module] { return module->start(); });
}

ModuleStatus StopModule(ModuleHandle* handle) {
  Vorlund::Module* const module = moduleOf(handle);
  if (module == nullptr) return invalidHandle(L"StopModule", 139);
  return runGuarded([module] { return module->stop(); });
}

ModuleStatus UninitializeModule(ModuleHandle* handle) {
  Vorlund::Module* const module = moduleOf(handle);
  if (module == nullptr) return invalidHandle(L"UninitializeModule", 153);
  return runGuarded([module] { return module->uninitialize(); });
}

ModuleStatus DirectMessage(ModuleHandle* handle, const MessageHeader* header, const wchar_t* name,
                           const wchar_t* sender, const wchar_t* payload) {
  Vorlund::Module* const module = moduleOf(handle);
  if (module == nullptr) return invalidHandle(L"DirectMessage", 168);
  if (header == nullptr || name == nullptr || sender == nullptr || payload == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"DirectMessage", 172, L"Invalid message header or strings.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return runGuarded([&] {
    const std::shared_ptr<Vorlund::Message> message = Vorlund::Message::create(name, sender, payload);
    if (!message) return MODULE_STATUS_UNKNOWN_EXCEPTION;
    *message->header = *header;
    auto* const base = dynamic_cast<Vorlund::BaseModule*>(module);
    if (base == nullptr) return MODULE_STATUS_INVALID_PARAMETER;
    return base->directMessage(message);
  });
}

const char* GetModuleVersionStr() { return "1.1.0"; }

std::uint32_t GetModuleVersionNum() { return 1001000; }

}  // extern "C"
