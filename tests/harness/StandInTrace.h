#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

// One line of a stand-in's trace file, taken apart.
struct TraceLine {
  std::uint64_t sequence = 0;
  DWORD thread = 0;
  unsigned instance = 0;  // the stand-in's own number: a bus instance, a COM object, a process
  std::wstring what;      // method, export or callback
  std::wstring arguments;
  std::wstring result;
};

// Every line of a trace file, in file order; none when there is no file.
std::vector<TraceLine> ReadStandInTrace(const std::wstring& path);

// The blank-separated key=value pairs of a line's arguments by key: a quoted value with its escapes undone, any
// other value as written (a null string reads as null).
std::map<std::wstring, std::wstring> TraceArguments(const std::wstring& arguments);

}  // namespace test
