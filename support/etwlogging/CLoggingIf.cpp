/*
 * Provides the record-length helpers and the default bodies behind CLoggingIf. Each level function
 * captures its variadic arguments and passes them to LogFormattedV. LogFormattedV expands them
 * into a fixed stack buffer and hands the text to the virtual Log with that function's level.
 * FormatRecordTextV and CutRecordText apply one length rule: a text longer than kLongRecordText is
 * cut to its first kCutRecordText characters.
 */
#include "support/etwlogging/CLoggingIf.h"

#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WideFormat.h"

#include <cstdarg>

namespace ETWLogging {
namespace {

constexpr std::size_t kFormatBuffer = 4160;
// Example: a 4160-character text passes whole, while a 4161-character text is cut to 2080
// characters.
constexpr std::size_t kLongRecordText = 4160;
constexpr std::size_t kCutRecordText = 2080;

}  // namespace

std::wstring FormatRecordTextV(const wchar_t* format, va_list args) {
  std::wstring text = Zephrane::FormatWideV(format, args);
  // The view from CutRecordText is used only for its length, so resizing keeps the prefix and
  // drops the rest.
  text.resize(CutRecordText(text).size());
  return text;
}

std::wstring_view CutRecordText(std::wstring_view text) {
  return text.size() > kLongRecordText ? text.substr(0, kCutRecordText) : text;
}

// The base leaves the output string unchanged; a back end that has a path fills it.
void CLoggingIf::GetComponentPath(std::wstring&) {}

void CLoggingIf::GetGroupName(std::wstring&) {}

std::uint32_t CLoggingIf::LogFormattedV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                                        std::uint32_t line, const wchar_t* format, va_list args) {
  // The text lives on this call's stack, so the pointer given to Log is valid only until
  // LogFormattedV returns.
  wchar_t text[kFormatBuffer];
  Zephrane::FormatWideIntoV(text, kFormatBuffer, format, args);
  // Log takes the level after line, not first as LogFormattedV does.
  return Log(sourceFile, function, line, level, text);
}

// Each expansion pairs va_start and va_end in the same function, as the language requires, and
// keeps Log's code so it can be returned after the list is closed.
#define CORVANE_DEFINE_LEVEL_LOG(name, level)                                                              \
  std::uint32_t CLoggingIf::name(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,   \
                                 const wchar_t* format, ...) {                                             \
    va_list args;                                                                                          \
    va_start(args, format);                                                                                \
    const std::uint32_t code = LogFormattedV(level, sourceFile, function, line, format, args);             \
    va_end(args);                                                                                          \
    return code;                                                                                           \
  }

CORVANE_DEFINE_LEVEL_LOG(LogNormal, LOG_LEVEL_NORMAL)
CORVANE_DEFINE_LEVEL_LOG(LogError, LOG_LEVEL_ERROR)
CORVANE_DEFINE_LEVEL_LOG(LogWarning, LOG_LEVEL_WARNING)
CORVANE_DEFINE_LEVEL_LOG(LogCritical, LOG_LEVEL_CRITICAL)
CORVANE_DEFINE_LEVEL_LOG(LogInformation, LOG_LEVEL_INFORMATION)

#undef CORVANE_DEFINE_LEVEL_LOG

}  // namespace ETWLogging
