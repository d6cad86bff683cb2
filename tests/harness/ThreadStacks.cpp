/*
 * Writes a text report of every thread of a process. ThreadsOf lists the thread ids from a system
 * snapshot. DescribeThread then suspends each thread in turn, reads its registers and walks up to
 * 64 frames, naming each address through one SymbolSession that stays open for the whole report.
 * Each RAII helper undoes its own step, so on every return path a thread is resumed and the debug
 * help session is cleaned up.
 */
#include "tests/harness/ThreadStacks.h"

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WideFormat.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cwchar>
#include <vector>

namespace test {
namespace {

constexpr int kMostFrames = 64;

std::wstring Hex(DWORD64 value) { return Zephrane::FormatWide(L"0x%llx", static_cast<unsigned long long>(value)); }

// The debug help library's view of one process, for as long as the object lives.
class SymbolSession {
 public:
  // Asks for undecorated names, loading a module's symbols only when an address in it is looked
  // up, and no error dialogs; TRUE loads the modules the process already has.
  explicit SymbolSession(HANDLE process) : process_(process) {
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    ready_ = ::SymInitializeW(process_, nullptr, TRUE) != FALSE;
  }
  ~SymbolSession() {
    if (ready_) ::SymCleanup(process_);
  }
  SymbolSession(const SymbolSession&) = delete;
  SymbolSession& operator=(const SymbolSession&) = delete;

  bool ready() const { return ready_; }

  // "file!function+0xoffset" when the function's name is known, else "file+0xoffset" with the offset from the
  // image's start, as the file's debug information reads it.
  std::wstring Describe(DWORD64 address) const {
    IMAGEHLP_MODULEW64 module = {};
    module.SizeOfStruct = sizeof(module);
    if (!::SymGetModuleInfoW64(process_, address, &module)) return Hex(address);
    const wchar_t* const slash = std::wcsrchr(module.ImageName, L'\\');
    const std::wstring file = slash != nullptr ? slash + 1 : module.ImageName;
    // SYMBOL_INFOW ends in a one-character name array, so the buffer leaves room for MAX_SYM_NAME
    // more wide characters after it.
    std::vector<unsigned char> buffer(sizeof(SYMBOL_INFOW) + MAX_SYM_NAME * sizeof(wchar_t));
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (::SymFromAddrW(process_, address, &displacement, symbol)) {
      // A return address 0x1a bytes into a function named Run of app.exe reads "app.exe!Run+0x1a".
      return file + L"!" + symbol->Name + L"+" + Hex(displacement);
    }
    // Without a symbol the offset is counted from the image's load address, so it matches the
    // file's own layout wherever the image was loaded.
    return file + L"+" + Hex(address - module.BaseOfImage);
  }

 private:
  const HANDLE process_;
  bool ready_ = false;
};

// Holds a thread suspended for as long as the object lives.
class SuspendedThread {
 public:
  // SuspendThread returns the previous suspend count, or (DWORD)-1 on failure; only a successful
  // suspension is resumed in the destructor.
  explicit SuspendedThread(HANDLE thread) : thread_(thread), held_(::SuspendThread(thread) != static_cast<DWORD>(-1)) {}
  ~SuspendedThread() {
    if (held_) ::ResumeThread(thread_);
  }
  SuspendedThread(const SuspendedThread&) = delete;
  SuspendedThread& operator=(const SuspendedThread&) = delete;

  bool held() const { return held_; }

 private:
  const HANDLE thread_;
  const bool held_;
};

std::wstring DescribeThread(HANDLE process, DWORD threadId, const SymbolSession& symbols) {
  std::wstring text = L"thread " + Hex(threadId) + L":\n";
  const Zephrane::UniqueHandle thread(
      ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId));
  if (!thread) return text + L"  (cannot be opened: error " + std::to_wstring(::GetLastError()) + L")\n";
  const SuspendedThread held(thread.get());
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL;
  // The context is read only while the thread is held, so its registers do not move under the
  // walk.
  if (!held.held() || !::GetThreadContext(thread.get(), &context)) {
    return text + L"  (cannot be read: error " + std::to_wstring(::GetLastError()) + L")\n";
  }
  STACKFRAME64 frame = {};
  // The walk starts from the x64 instruction, frame and stack pointers, matching the AMD64 machine
  // type given to StackWalk64.
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  for (int depth = 0; depth < kMostFrames; ++depth) {
    // StackWalk64 updates frame and context in place at each step outward. The loop stops at the
    // first failure, at a zero return address, or after kMostFrames frames.
    if (!::StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread.get(), &frame, &context, nullptr,
                       ::SymFunctionTableAccess64, ::SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0) {
      break;
    }
    text += L"  " + symbols.Describe(frame.AddrPC.Offset) + L"\n";
  }
  return text;
}

std::vector<DWORD> ThreadsOf(DWORD processId) {
  std::vector<DWORD> threads;
  const Zephrane::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return threads;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  // A TH32CS_SNAPTHREAD snapshot holds the threads of every process, because its process id
  // argument is not used, so each entry is filtered by its owner.
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == processId) threads.push_back(entry.th32ThreadID);
  }
  return threads;
}

}  // namespace

std::wstring DescribeThreadStacks(HANDLE process, DWORD processId) {
  const SymbolSession symbols(process);
  if (!symbols.ready()) {
    // GetLastError here reports why SymInitializeW failed in the session's constructor.
    return L"(the process's stacks cannot be read: error " + std::to_wstring(::GetLastError()) + L")\n";
  }
  std::wstring text;
  for (DWORD threadId : ThreadsOf(processId)) text += DescribeThread(process, threadId, symbols);
  return text;
}

}  // namespace test
