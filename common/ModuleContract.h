#pragma once

#include "common/ModuleStatus.h"
#include "common/QuorlinkApi.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// The contract between the host and a module library: the exports a module library offers, looked up by name, and
// what the host hands a module through them. Shared by the host and every module library; each deliverable keeps
// its own copy.

// One module object of a module library. The host only keeps the pointer and passes it back; each module library
// defines the holder itself.
struct ModuleHandle;

// Name and value pairs handed to every module at initialisation. No iteration order is promised.
using ModuleParameters = std::unordered_map<std::wstring, std::wstring>;

// The host's way for a module to ask to leave the run: called with the context the module received and the
// module's own name. The host only queues the request and returns at once.
using UnloadFunction = ModuleStatus (*)(void* context, const wchar_t* moduleName);

// What the host hands a module as the last two arguments of InitializeModule.
struct UnloadCallback {
  void* context;  // opaque to modules
  UnloadFunction function;
};

// The module exports. Every string argument is a NUL-terminated UTF-16 text valid for the length of the call only;
// no exception leaves an export. A null handle, or one without a module object, gives
// MODULE_STATUS_INVALID_PARAMETER.
using NewModuleFunction = ModuleStatus (*)(ModuleHandle** handle);
using DestroyModuleFunction = ModuleStatus (*)(ModuleHandle* handle);
// The bus values come in the order handle, Publish, Request, InvalidateReplyCallback, Subscribe, SubscribeFilter,
// Unsubscribe, which is not the order of QuorlinkApiTable. With parameterCount 0 the two arrays are not read.
using InitializeModuleFunction = ModuleStatus (*)(
    ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath, std::uint32_t parameterCount,
    const wchar_t* const* parameterNames, const wchar_t* const* parameterValues, MessageManagerHandle* busHandle,
    PublishFunction publish, RequestFunction request, InvalidateReplyCallbackFunction invalidateReplyCallback,
    SubscribeFunction subscribe, SubscribeFilterFunction subscribeFilter, UnsubscribeFunction unsubscribe,
    void* unloadContext, UnloadFunction unloadFunction);
using StartModuleFunction = ModuleStatus (*)(ModuleHandle* handle);
using StopModuleFunction = ModuleStatus (*)(ModuleHandle* handle);
using UninitializeModuleFunction = ModuleStatus (*)(ModuleHandle* handle);
// The header is the host's 100 bytes, copied whole into the message the module sees.
using DirectMessageFunction = ModuleStatus (*)(ModuleHandle* handle, const MessageHeader* header, const wchar_t* name,
                                               const wchar_t* sender, const wchar_t* payload);
