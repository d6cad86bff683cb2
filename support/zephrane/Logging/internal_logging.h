#pragma once

#include <cstdint>
#include <string>

namespace Zephrane {

// Receiver of the support library's own records. Levels: 1 information, 2 error, anything else unknown.
class ILoggingHandler {
 public:
  virtual void Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                      const wchar_t* message) = 0;

 protected:
  ~ILoggingHandler() = default;
};

// Writes each record to the debugger. One static instance; it is what CLogger falls back to while no other handler
// is registered.
class CDefaultLoggingHandler final : public ILoggingHandler {
 public:
  static CDefaultLoggingHandler& Instance();

  void Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
              const wchar_t* message) override;

  // The debugger line of a record; empty for level 0, which writes nothing.
  static std::wstring FormatLine(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                                 std::uint32_t line, const wchar_t* message);
};

// The support library's record dispatcher: one process-wide handler, unlocked (registered at start-up and under
// the process logger's creation only).
class CLogger {
 public:
  CLogger() = delete;

  static void Log(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                  const wchar_t* format, ...);

  // 0 registered; 87 null handler; 5023 another handler is registered and stays.
  static std::uint32_t RegisterHandler(ILoggingHandler* handler);

  // 0 unregistered; 87 null handler; 5023 the handler is not the registered one (records go to both sides).
  static std::uint32_t UnregisterHandler(ILoggingHandler* handler);
};

// The system's message text for a Win32 code, up to its first NUL; empty when the system has none.
std::wstring GetSystemErrorText(std::uint32_t code);

}  // namespace Zephrane
