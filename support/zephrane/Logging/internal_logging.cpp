/*
 * Routes the support library's records through one process-wide handler pointer, with a fallback
 * handler that writes to the debugger. Log measures the variadic message, formats it into a heap
 * buffer of exactly that size, and passes it to whichever handler g_registeredHandler holds,
 * registering the default first when none is set. RegisterHandler and UnregisterHandler change
 * that pointer and report conflicts through Log itself, swapping the pointer for a moment so that
 * a record reaches a chosen handler. The pointer is read and written without any lock.
 */
#include "support/zephrane/Logging/internal_logging.h"

#include "support/zephrane/WideFormat.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdarg>
#include <iterator>
#include <memory>
#include <new>
#include <stdio.h>

namespace Zephrane {
namespace {

constexpr wchar_t kSourceFile[] = L"Logging\\internal_logging";
constexpr wchar_t kRegisterFunction[] = L"Zephrane::CLogger::RegisterHandler";
constexpr wchar_t kUnregisterFunction[] = L"Zephrane::CLogger::UnregisterHandler";
// The error level in the numbering that ILoggingHandler uses.
constexpr std::uint32_t kErrorLevel = 2;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kHandlerConflict = 5023;

// Null means no handler is set; Log fills it with the default handler on first use.
ILoggingHandler* g_registeredHandler = nullptr;

// Handlers are printed as the low 32 bits of their address.
unsigned int HandlerId(const ILoggingHandler* handler) {
  // On 64-bit builds the upper half of the address is dropped, so two handlers can print the same
  // id.
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(handler));
}

}  // namespace

CDefaultLoggingHandler& CDefaultLoggingHandler::Instance() {
  // A function-local static is constructed on the first call, so Log can reach it at any point of
  // start-up.
  static CDefaultLoggingHandler instance;
  return instance;
}

std::wstring CDefaultLoggingHandler::FormatLine(std::uint32_t level, const wchar_t* sourceFile,
                                                const wchar_t* function, std::uint32_t line,
                                                const wchar_t* message) {
  const wchar_t* format = nullptr;
  switch (level) {
    case 0:
      return std::wstring();
    case 1:
      format = L"%s(%d): [INFO]: [%s]: %s\n";
      break;
    case 2:
      format = L"%s(%d): [ERROR]: [%s]: %s\n";
      break;
    default:
      format = L"%s(%d): [UNKNOWN]: [%s]: %s\n";
      break;
  }
  // line is passed as int to match the %d of each format.
  return FormatWide(format, sourceFile, static_cast<int>(line), function, message);
}

void CDefaultLoggingHandler::Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                                    std::uint32_t line, const wchar_t* message) {
  // Level 0 records are dropped before any formatting is done.
  if (level == 0) return;
  const std::wstring text = FormatLine(level, sourceFile, function, line, message);
  ::OutputDebugStringW(text.c_str());
}

void CLogger::Log(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                  const wchar_t* format, ...) {
  // This registration cannot fail, because RegisterHandler accepts any handler while the pointer
  // is null.
  if (g_registeredHandler == nullptr) RegisterHandler(&CDefaultLoggingHandler::Instance());

  va_list args;
  va_start(args, format);
  va_list measureArgs;
  // Measuring consumes a va_list, so the measure gets a copy and args stays unused for the real
  // formatting.
  va_copy(measureArgs, args);
  const int length = _vscwprintf(format, measureArgs);
  va_end(measureArgs);
  // Room for the characters plus the NUL: "id %d" with 42 measures 5 and gets 6; a negative
  // measure still allocates one character.
  const std::size_t capacity = length < 0 ? 1 : static_cast<std::size_t>(length) + 1;
  // nothrow keeps an allocation failure from throwing out of a logging call.
  std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[capacity]);
  if (text) FormatWideIntoV(text.get(), capacity, format, args);
  va_end(args);

  if (!text) {
    // Without a buffer, a fixed error text is sent at error level in place of the record.
    g_registeredHandler->Handle(kErrorLevel, sourceFile, function, line,
                                L"General memory-allocation failure in Zephrane logger.");
    return;
  }
  g_registeredHandler->Handle(level, sourceFile, function, line, text.get());
}

std::uint32_t CLogger::RegisterHandler(ILoggingHandler* handler) {
  if (handler == nullptr) {
    // Log may register the default handler first, so with nothing registered this error reaches
    // the debugger.
    Log(kErrorLevel, kSourceFile, kRegisterFunction, 57, L"%s: Cannot Register (NULL) handler",
        GetSystemErrorText(kInvalidParameter).c_str());
    return kInvalidParameter;
  }
  // Registering the same handler again, or replacing the default, succeeds; any other registered
  // handler is kept.
  if (g_registeredHandler == nullptr || g_registeredHandler == handler ||
      g_registeredHandler == &CDefaultLoggingHandler::Instance()) {
    g_registeredHandler = handler;
    return 0;
  }
  Log(kErrorLevel, kSourceFile, kRegisterFunction, 67,
      L"%s: Registered Logging Handler 0x%08X cannot be replaced with 0x%08X",
      GetSystemErrorText(kHandlerConflict).c_str(), HandlerId(g_registeredHandler), HandlerId(handler));
  return kHandlerConflict;
}

std::uint32_t CLogger::UnregisterHandler(ILoggingHandler* handler) {
  if (handler == nullptr) {
    Log(kErrorLevel, kSourceFile, kUnregisterFunction, 92, L"%s: Cannot Unregister (NULL) handler",
        GetSystemErrorText(kInvalidParameter).c_str());
    return kInvalidParameter;
  }
  if (g_registeredHandler == handler) {
    g_registeredHandler = nullptr;
    return 0;
  }
  const std::wstring conflictText = GetSystemErrorText(kHandlerConflict);
  ILoggingHandler* const registered = g_registeredHandler;
  if (registered == nullptr) {
    // The requester is told through itself.
    g_registeredHandler = handler;
    Log(kErrorLevel, kSourceFile, kUnregisterFunction, 102,
        L"%s: Request to Unregister Logging handler 0x%08X, but none are registered", conflictText.c_str(),
        HandlerId(handler));
    // The slot is emptied again, so the failed request leaves nothing registered.
    g_registeredHandler = nullptr;
    return kHandlerConflict;
  }
  constexpr wchar_t kMismatch[] =
      L"%s: Failed to Unregister Logging handler (requested handler 0x%08X != registered handler 0x%08X)";
  // The mismatch record goes first to the registered handler and then, after the swap, to the
  // requester; the registered handler is restored afterwards.
  Log(kErrorLevel, kSourceFile, kUnregisterFunction, 110, kMismatch, conflictText.c_str(), HandlerId(handler),
      HandlerId(registered));
  g_registeredHandler = handler;
  Log(kErrorLevel, kSourceFile, kUnregisterFunction, 115, kMismatch, conflictText.c_str(), HandlerId(handler),
      HandlerId(registered));
  g_registeredHandler = registered;
  return kHandlerConflict;
}

std::wstring GetSystemErrorText(std::uint32_t code) {
  wchar_t buffer[1024] = {};
  // Language 0 lets the system choose; inserts are ignored, so messages with placeholders come
  // back unexpanded.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // A code the system does not know gives an empty string, which the callers then print as an
  // empty %s.
  if (length == 0) return std::wstring();
  return std::wstring(buffer);
}

}  // namespace Zephrane
