#include "tests/harness/ProcessRunner.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"

#include <vector>

namespace test {
namespace {

// Under Wine, a new process that ends during its start-up, before any code of the program ran, fails CreateProcessW
// with ERROR_INTERNAL_ERROR. It happens rarely, under load; a new attempt starts the program.
constexpr int kStartAttempts = 3;

}  // namespace

std::wstring BinaryFolder() {
  std::wstring folder;
  std::wstring fileName;
  getModuleDirectoryAndName(nullptr, folder, false, fileName);
  return folder;
}

ProcessResult RunDeliverable(const std::wstring& fileName, const std::wstring& arguments, DWORD timeoutMs) {
  return RunProgram(BinaryFolder() + L"\\" + fileName, arguments, timeoutMs);
}

ProcessResult RunProgram(const std::wstring& path, const std::wstring& arguments, DWORD timeoutMs) {
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;

  ProcessResult result;
  PROCESS_INFORMATION info = {};
  for (int attempt = 0; attempt < kStartAttempts && !result.started; ++attempt) {
    std::vector<wchar_t> writableCommandLine(commandLine.begin(), commandLine.end());
    writableCommandLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    result.started = ::CreateProcessW(path.c_str(), writableCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info) != FALSE;
    result.startError = result.started ? 0 : ::GetLastError();
    if (result.startError != ERROR_INTERNAL_ERROR) break;
  }
  if (!result.started) return result;
  Zephrane::UniqueHandle process(info.hProcess);
  Zephrane::UniqueHandle thread(info.hThread);
  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    result.timedOut = true;
    ::TerminateProcess(process.get(), 0xDEAD);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  ::GetExitCodeProcess(process.get(), &result.exitCode);
  return result;
}

}  // namespace test
