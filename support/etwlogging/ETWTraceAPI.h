#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <evntrace.h>

namespace ETWLogging {

// The classic ETW provider functions that the ETW logger calls, one virtual operation each with the system
// function's arguments and result. The base class calls the system; a test derives its own trace session.
class ETWTraceAPI {
 public:
  virtual ~ETWTraceAPI() = default;

  virtual ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                                    TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                                    const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle);
  virtual ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
  virtual ULONG TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header);
  // (TRACEHANDLE)-1 with the thread's last error set when the buffer names no session.
  virtual TRACEHANDLE GetTraceLoggerHandle(void* buffer);
  // 0 with the thread's last error set on failure.
  virtual UCHAR GetTraceEnableLevel(TRACEHANDLE sessionHandle);
  virtual ULONG GetTraceEnableFlags(TRACEHANDLE sessionHandle);
};

// The system's functions; lives for the whole process.
ETWTraceAPI& SystemETWTraceAPI();

}  // namespace ETWLogging
