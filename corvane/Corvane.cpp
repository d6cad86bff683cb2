/*
 * Program entry: it turns on secure DLL loading, sets the logging identity, splits the command
 * line and runs its first token, lower-cased, as a command through CorvaneImpl. A failed split or
 * an empty token list is logged and counts as failure, and the outcome becomes exit code 0 or -1.
 */
#include "corvane/Corvane.h"

#include "corvane/CorvaneImpl.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/ProcessHelpers.h"

#include <shellapi.h>

#include <locale>
#include <string>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"Corvane";
constexpr wchar_t kFunction[] = L"wWinMain";

// Lower-cases with the classic "C" locale, whatever the user's locale is.
std::wstring ToLowerClassic(std::wstring text) {
  // The classic locale keeps command matching identical under any user locale; e.g. "/SetUp"
  // becomes "/setup".
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
  ctype.tolower(&text[0], &text[0] + text.size());
  return text;
}

}  // namespace

int RunProgram(HINSTANCE instance, const wchar_t* commandLine, const ModuleRunLimits& limits) {
  if (!Zephrane::InitSecureDllLoading()) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 23, L"Failed Zephrane::InitSecureDllLoading.");
  }
  g_loggingIdentity = LoggingIdentity{nullptr, L"Corvane", instance, nullptr, 0};

  int tokenCount = 0;
  // A null command line is split as an empty text rather than handed to the system as null.
  LPWSTR* tokens = ::CommandLineToArgvW(commandLine != nullptr ? commandLine : L"", &tokenCount);
  bool succeeded = false;
  if (tokens == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 46, L"CommandLineToArgvW failed. Error is %d",
              static_cast<int>(::GetLastError()));
  } else if (tokenCount <= 0) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, kFunction, 41,
              L"CommandLineToArgvW failed, zero input parameters should be at leat one to define command.");
  } else {
    succeeded = CorvaneImpl::ExecuteCommand(ToLowerClassic(tokens[0]), limits);
  }
  // LocalFree returns null on success and ignores a null pointer, so this runs safely on every
  // path, the failed split included.
  if (::LocalFree(tokens) != nullptr) {
    LogRecord(LOG_LEVEL_WARNING, kSourceFile, kFunction, 51, L"Failed to free memory related to argument parsing");
  }
  return succeeded ? 0 : -1;
}

}  // namespace Corvane

// The command line Windows passes to wWinMain leaves out the program name, so its first token is
// the command; the limits take their defaults.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  return Corvane::RunProgram(instance, commandLine);
}
