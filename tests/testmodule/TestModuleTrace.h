#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test {

// One call that TestModule.dll received. A trace line reads
//   sequence|thread id|export|result|key=value|key=value...
// with the arguments in the order the export took them; InitializeModule lists its parameters as
// "param:<name>=<value>" in the order of its arrays, and pointers in lower-case hexadecimal without a prefix.
struct TraceCall {
  std::uint32_t sequence = 0;
  std::uint32_t thread = 0;
  std::wstring exportName;
  std::uint32_t result = 0;
  std::vector<std::pair<std::wstring, std::wstring>> fields;

  // The value of the first field named key; empty when there is none.
  std::wstring Field(const std::wstring& key) const;
  bool Has(const std::wstring& key) const;
  // The "param:" fields, as name and value.
  std::vector<std::pair<std::wstring, std::wstring>> Parameters() const;
};

// The calls recorded in a trace file, in order; empty when there is no such file.
std::vector<TraceCall> ReadTrace(const std::wstring& path);
// The export names of the calls, in order.
std::vector<std::wstring> ExportNames(const std::vector<TraceCall>& calls);
// A pointer as the trace writes it.
std::wstring TracePointer(const void* pointer);

}  // namespace test
