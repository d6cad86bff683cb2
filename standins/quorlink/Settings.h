#pragma once

#include "support/zephrane/UniqueHandles.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace QuorlinkStandIn {

// What a test or the demonstration tells the stand-in. The text form is one "key=value" per line (UTF-8, or UTF-16
// with its byte-order mark); blank lines and lines starting with '#' or ';' are ignored, keys are matched without
// regard to case, blanks around keys and values are dropped:
//   DeliveryThreads=1            delivery threads of each instance, 1 to 64
//   DefaultReplyTimeoutMs=30000  reply time-out of a Request whose own time-out is 0
//   DeliveryDelayMs=0            pause before each callback, to widen race windows
//   TraceFile=C:\path\trace.txt  one line per call, appended; empty: no trace
//   Fail.<Export>=0x80000002     the export returns this status (decimal or 0x hex) and does nothing; 0: no failure
//   StopEvent=<name>             a named manual-reset event that StopMessageManager sets before anything else it
//                                does, a forced failure included, so that a callback can stay until its host stops
//                                the bus; opened, or created, when the line is applied; empty: none
struct Settings {
  unsigned deliveryThreads = 1;
  std::uint32_t defaultReplyTimeoutMs = 30000;
  std::uint32_t deliveryDelayMs = 0;
  std::wstring traceFile;
  std::map<std::wstring, std::uint32_t> forcedFailures;  // by export name, as exported
  // Held open by every copy of these settings: a set is kept for a waiter that opens the event only later.
  std::shared_ptr<const Zephrane::UniqueHandle> stopEvent;

  // The forced status of an export, 0 when none.
  std::uint32_t forcedFailure(const wchar_t* exportName) const;

  // Applies the lines of text over these settings. False, with these settings untouched, when a line has no '=',
  // names an unknown key or export, carries a value out of range, or names a stop event that can be neither opened
  // nor created (a backslash outside a Local\ or Global\ prefix, the name of another kind of object).
  bool apply(const std::wstring& text);

  // Reads a settings file and applies it. 0, MODULE_STATUS_NOT_FOUND when the file cannot be read,
  // MODULE_STATUS_DATA_ERROR when its text is refused (settings untouched in both cases).
  std::uint32_t applyFile(const std::wstring& path);
};

}  // namespace QuorlinkStandIn
