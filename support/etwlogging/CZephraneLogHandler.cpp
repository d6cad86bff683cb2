/*
 * Keeps one handler that maps the support library's levels to logger levels and forwards each
 * record to the published process logger. Records are dropped while no logger is published, and
 * the destructor detaches the handler from both registries.
 */
#include "support/etwlogging/CZephraneLogHandler.h"

#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggerHolder.h"

namespace ETWLogging {

CZephraneLogHandler::~CZephraneLogHandler() {
  Zephrane::CLogger::UnregisterHandler(this);
  if (LoggerHolder* holder = PublishedLogger()) holder->ForgetRegisteredHandler(this);
}

void CZephraneLogHandler::Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                                 std::uint32_t line, const wchar_t* message) {
  LoggerHolder* holder = PublishedLogger();
  // Without a published logger the record is dropped silently.
  if (holder == nullptr) return;
  std::uint32_t loggerLevel = LOG_LEVEL_WARNING;
  // Example: level 1 becomes LOG_LEVEL_NORMAL, 2 becomes LOG_LEVEL_ERROR and 7 stays
  // LOG_LEVEL_WARNING.
  if (level == 0 || level == 1) {
    loggerLevel = LOG_LEVEL_NORMAL;
  } else if (level == 2) {
    loggerLevel = LOG_LEVEL_ERROR;
  }
  holder->Log(sourceFile, function, line, loggerLevel, message);
}

CZephraneLogHandler& GetZephraneLogHandler() {
  // The handler is built on the first call and destroyed at process exit, when its destructor
  // unregisters it.
  static CZephraneLogHandler handler;
  return handler;
}

}  // namespace ETWLogging
