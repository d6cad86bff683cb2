/*
 * Forwards each ETWTraceAPI operation unchanged to the system ETW function of the same name and
 * returns its result. It also provides the process-wide instance that the logger uses unless a
 * test supplies its own derived table.
 */
#include "support/etwlogging/ETWTraceAPI.h"

namespace ETWLogging {

ULONG ETWTraceAPI::RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid,
                                       ULONG guidCount, TRACE_GUID_REGISTRATION* registrations,
                                       const wchar_t* mofImagePath, const wchar_t* mofResourceName,
                                       TRACEHANDLE* registrationHandle) {
  // The global scope qualifier selects the system function; without it the call would resolve to
  // this member and recurse.
  return ::RegisterTraceGuidsW(callback, context, controlGuid, guidCount, registrations, mofImagePath,
                               mofResourceName, registrationHandle);
}

ULONG ETWTraceAPI::UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
  return ::UnregisterTraceGuids(registrationHandle);
}

ULONG ETWTraceAPI::TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header) {
  return ::TraceEvent(sessionHandle, header);
}

TRACEHANDLE ETWTraceAPI::GetTraceLoggerHandle(void* buffer) { return ::GetTraceLoggerHandle(buffer); }

UCHAR ETWTraceAPI::GetTraceEnableLevel(TRACEHANDLE sessionHandle) { return ::GetTraceEnableLevel(sessionHandle); }

ULONG ETWTraceAPI::GetTraceEnableFlags(TRACEHANDLE sessionHandle) { return ::GetTraceEnableFlags(sessionHandle); }

ETWTraceAPI& SystemETWTraceAPI() {
  // Never destroyed: the process logger is released at exit, possibly after this function's statics, and still
  // unregisters its provider through this table.
  static ETWTraceAPI* const system = new ETWTraceAPI();
  // Function-local static initialisation runs once even under concurrent first calls, so every
  // caller gets the same object.
  return *system;
}

}  // namespace ETWLogging
