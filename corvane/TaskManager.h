#pragma once

#include <cstdint>

namespace Corvane {

// The daily scheduled task. Results are HRESULT-style or Win32 codes, 0 on success.
class TaskManager {
 public:
  TaskManager() = delete;

  static std::int32_t Create();
  static std::int32_t Remove();
};

}  // namespace Corvane
