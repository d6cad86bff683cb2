#pragma once

#include <string>

namespace Corvane {

// Identifies this system to the vendor's platform service: the "app_id" of the gathered record, the application of
// the platform requests and the first argument of the enrollment call. Each unit that includes this header holds its
// own copy.
const std::wstring kApplicationId = L"5c2a9e71-0d4b-4f3e-8a67-b19c3d2e4f80";

}  // namespace Corvane
