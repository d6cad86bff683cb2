#pragma once

#include <cstdint>
#include <functional>

// Outcome of every framework operation, module export and call into the message bus: exactly 0 is success, every
// failure has the top bit set.
using ModuleStatus = std::uint32_t;

constexpr ModuleStatus MODULE_STATUS_SUCCESS = 0x00000000;
constexpr ModuleStatus MODULE_STATUS_NOT_SUPPORTED = 0x80000001;
constexpr ModuleStatus MODULE_STATUS_UNSUCCESSFUL = 0x80000002;
constexpr ModuleStatus MODULE_STATUS_BUFFER_TOO_SMALL = 0x80000003;
constexpr ModuleStatus MODULE_STATUS_NOT_IMPLEMENTED = 0x80000004;
constexpr ModuleStatus MODULE_STATUS_INVALID_BUFFER_SIZE = 0x80000005;
constexpr ModuleStatus MODULE_STATUS_DATA_ERROR = 0x80000006;
constexpr ModuleStatus MODULE_STATUS_INVALID_HANDLE = 0x80000007;
constexpr ModuleStatus MODULE_STATUS_INVALID_PARAMETER = 0x80000008;
constexpr ModuleStatus MODULE_STATUS_NO_MEMORY = 0x80000009;
constexpr ModuleStatus MODULE_STATUS_NOT_FOUND = 0x8000000A;
constexpr ModuleStatus MODULE_STATUS_ON_DEMAND_ENABLED = 0x8000000B;
constexpr ModuleStatus MODULE_STATUS_PROPERTY_NOT_FOUND = 0x8000000C;
constexpr ModuleStatus MODULE_STATUS_TIMEOUT = 0x8000000D;
constexpr ModuleStatus MODULE_STATUS_NO_SUBSCRIBERS = 0x8000000E;
constexpr ModuleStatus MODULE_STATUS_UNKNOWN_EXCEPTION = 0x8000000F;
constexpr ModuleStatus MODULE_STATUS_DUPLICATE_MODULE = 0x80000010;
constexpr ModuleStatus MODULE_STATUS_INVALID_STATE = 0x800000FF;

// The identifier of a status as a wide text, "MODULE_STATUS_UNKNOWN" for any value outside the vocabulary. Never
// null; a process-lifetime constant. Records print a status as "%ls(%lu)" with this name and the value.
const wchar_t* moduleStatusName(ModuleStatus status) noexcept;

// Runs body on the calling thread and returns its status. Any exception, of any type (an empty body included),
// becomes MODULE_STATUS_UNKNOWN_EXCEPTION; nothing is logged and nothing the body did is undone.
ModuleStatus invokeGuarded(const std::function<ModuleStatus()>& body) noexcept;
