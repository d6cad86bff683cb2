#pragma once

#include "standins/common/TraceWriter.h"
#include "standins/comsupport/ComSettings.h"
#include "standins/comsupport/ModuleUsage.h"
#include "standins/comsupport/TraceText.h"
#include "support/zephrane/WindowsHeaders.h"

#include <new>
#include <string>

namespace ComStandIn {

// Runs the work of a COM entry point so that no exception leaves it: out of memory gives E_OUTOFMEMORY, anything
// else E_UNEXPECTED.
template <typename Work>
HRESULT runGuarded(const Work& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The calls of one stand-in object: a number of its own (unique in the process, from 1), the settings the object
// was made with, and one trace line per call. Thread-safe.
class CallTracer {
 public:
  explicit CallTracer(ComSettings settings);
  CallTracer(const CallTracer&) = delete;
  CallTracer& operator=(const CallTracer&) = delete;

  const ComSettings& settings() const { return settings_; }
  unsigned number() const { return number_; }

  // Runs one method call: the result that the settings force on the method, without the work, or else the work's,
  // guarded (work(output) returns an HRESULT and may describe its outputs in output). Then the trace line: method,
  // arguments, and the result followed by the outputs.
  template <typename Work>
  HRESULT call(const wchar_t* method, const std::wstring& arguments, const Work& work) {
    ModuleUsage::noteActivity();
    std::wstring output;
    HRESULT result = settings_.forcedResult(method);
    if (result == S_OK) result = runGuarded([&] { return work(output); });
    trace(method, arguments, output.empty() ? hresultText(result) : hresultText(result) + L" " + output);
    return result;
  }

  // A call of the object's placeholder slot, which the system never calls.
  HRESULT notImplemented(const wchar_t* slot);

  void trace(const wchar_t* what, const std::wstring& arguments, const std::wstring& result);

  // One line in a trace file outside an object's calls: exports and class objects write as instance 0, a class
  // object's CreateInstance under the number of the object it made.
  static void traceOnce(const std::wstring& traceFile, unsigned instance, const wchar_t* what,
                        const std::wstring& arguments, const std::wstring& result);

 private:
  const ComSettings settings_;
  const unsigned number_;
  StandIn::TraceWriter trace_;
};

}  // namespace ComStandIn
