#pragma once

#include <string>

namespace Corvane {

class YsselClientAPI;

// The gathering module's "client_id": the device identifier that the platform client service keeps for this
// application. Records carry the gathering module's names (source "HarveltImpl").

// Creates the service's client, reads the identifier and lets the client go. True with deviceId set; false, with
// deviceId untouched and the failure logged, when the client cannot be created or its answer has no identifier.
// Throws std::bad_alloc when a string cannot be allocated.
bool fetchDeviceId(std::wstring& deviceId);

// Asks an initialised client for the application information and takes the "deviceid" string of the answer's first
// element (an empty one included). False, with deviceId untouched and the failure logged, on a failed call or an
// answer of another shape. The answer is freed on every path. Throws std::bad_alloc when a string cannot be
// allocated.
bool readDeviceId(YsselClientAPI& client, std::wstring& deviceId);

}  // namespace Corvane
