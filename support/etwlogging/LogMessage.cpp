/*
 * Routes every log call and level test to the single process logger. Each call fetches that logger
 * with the identity held in g_loggingIdentity, and the first call creates it. LogMessage formats
 * its variadic arguments into one text before handing it on, and IsLogLevelEnabled answers false
 * while no logger exists.
 */
#include "support/etwlogging/LogMessage.h"

#include "support/etwlogging/CLoggingIf.h"
#include "support/etwlogging/LoggerHolder.h"

#include <cstdarg>
#include <iterator>
#include <string>

namespace {

// Five names in level order, then the end of the table.
const wchar_t* const kLevelNames[6] = {L"Normal", L"Warning", L"Information", L"Error", L"Critical", nullptr};

ETWLogging::LoggerHolder* ProcessLogger() {
  const LoggingIdentity& identity = g_loggingIdentity;
  return ETWLogging::GetLogger(identity.configName, identity.groupName, identity.moduleInstance, identity.hostName,
                               identity.mechanism);
}

}  // namespace

LoggingIdentity g_loggingIdentity;

const wchar_t* LogLevelName(std::uint32_t level) noexcept {
  // std::size gives 6 here, so level 6 (LOG_LEVEL_NONE) reaches the closing null entry and returns
  // null; 0 and 7 are refused before the table is indexed.
  if (level < 1 || level > std::size(kLevelNames)) return nullptr;
  return kLevelNames[level - 1];
}

void LogMessage(LogLevel level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                const wchar_t* format, ...) {
  ETWLogging::LoggerHolder* holder = ProcessLogger();
  if (holder == nullptr) return;

  va_list args;
  va_start(args, format);
  const std::wstring text = ETWLogging::FormatRecordTextV(format, args);
  va_end(args);

  holder->Log(sourceFile, function, line, level, text.c_str());
}

bool IsLogLevelEnabled(LogLevel level) {
  ETWLogging::LoggerHolder* holder = ProcessLogger();
  return holder != nullptr && holder->IsLevelEnabled(level);
}
