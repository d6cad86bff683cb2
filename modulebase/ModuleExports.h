#pragma once

#include "common/ModuleContract.h"

#include <cstdint>

// The nine exports of every module library, with the types of common/ModuleContract.h, exported by name through
// ModuleExports.def. Failures write one level-4 record and return a status; no exception leaves an export.
extern "C" {

// MODULE_STATUS_UNSUCCESSFUL, without a record and with *handle untouched, when the module object cannot be
// allocated.
ModuleStatus NewModule(ModuleHandle** handle);
// Frees the module object (when the holder has one) and the holder.
ModuleStatus DestroyModule(ModuleHandle* handle);
// Copies the name, path and parameters (of repeated names the first), sets up the module's bus client over the
// given entry points and its way to the unload function, then runs the module's initialize. A null name or path,
// or null parameter arrays (or entries) with a count above 0, give MODULE_STATUS_INVALID_PARAMETER.
ModuleStatus InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                              std::uint32_t parameterCount, const wchar_t* const* parameterNames,
                              const wchar_t* const* parameterValues, MessageManagerHandle* busHandle,
                              PublishFunction publish, RequestFunction request,
                              InvalidateReplyCallbackFunction invalidateReplyCallback, SubscribeFunction subscribe,
                              SubscribeFilterFunction subscribeFilter, UnsubscribeFunction unsubscribe,
                              void* unloadContext, UnloadFunction unloadFunction);
ModuleStatus StartModule(ModuleHandle* handle);
ModuleStatus StopModule(ModuleHandle* handle);
ModuleStatus UninitializeModule(ModuleHandle* handle);
// Delivers the message, with the host's header bytes, to the module's own matching subscriptions. Null header or
// strings give MODULE_STATUS_INVALID_PARAMETER; a message that cannot be made, MODULE_STATUS_UNKNOWN_EXCEPTION.
ModuleStatus DirectMessage(ModuleHandle* handle, const MessageHeader* header, const wchar_t* name,
                           const wchar_t* sender, const wchar_t* payload);

// "1.1.0" and 1001000, for hosts that ask.
const char* GetModuleVersionStr();
std::uint32_t GetModuleVersionNum();

}  // extern "C"
