#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// The daily scheduled task "SetEnrollmentDataTask" that runs "<install folder>\Corvane.exe /setenrollmentdata",
// created and deleted by the vendor's utility library, which each call loads for its own length and frees before it
// returns. Main thread only; nothing is kept between calls.
class TaskManager {
 public:
  TaskManager() = delete;

  // 0 when the library created the task; 1627 when the program's short path or the clock cannot be had, the library
  // lacks the export or refused; else the library's load error (126 when it is nowhere), with a record.
  static std::uint32_t Create();
  // 0 when the library deleted the task; 1627 when it lacks the export or refused (also when there was no task);
  // else the library's load error, without a record.
  static std::uint32_t Remove();

 private:
  // The short (8.3) form of an existing path: 0, or the error of the conversion with a record; shortPath is
  // untouched on failure.
  static std::uint32_t _getModuleShortPathName(const std::wstring& longPath, std::wstring& shortPath);
};

}  // namespace Corvane
