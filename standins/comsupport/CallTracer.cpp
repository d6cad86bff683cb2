#include "standins/comsupport/CallTracer.h"

#include <atomic>
#include <utility>

namespace ComStandIn {

namespace {

std::atomic<unsigned> lastNumber{0};

}  // namespace

CallTracer::CallTracer(ComSettings settings) : settings_(std::move(settings)), number_(++lastNumber) {
  // Reads settings_, because the parameter has been moved from; an empty trace file name leaves
  // tracing off.
  trace_.open(settings_.traceFile());
}

HRESULT CallTracer::notImplemented(const wchar_t* slot) {
  return call(slot, std::wstring(), [](std::wstring&) { return E_NOTIMPL; });
}

void CallTracer::trace(const wchar_t* what, const std::wstring& arguments, const std::wstring& result) {
  trace_.write(number_, what, arguments, result);
}

void CallTracer::traceOnce(const std::wstring& traceFile, unsigned instance, const wchar_t* what,
                           const std::wstring& arguments, const std::wstring& result) {
  if (traceFile.empty()) return;
  StandIn::TraceWriter trace;
  trace.open(traceFile);
  trace.write(instance, what, arguments, result);
}

}  // namespace ComStandIn
