#include "tests/harness/ProcessRunner.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"

#include <vector>

namespace test {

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
  std::vector<wchar_t> writableCommandLine(commandLine.begin(), commandLine.end());
  writableCommandLine.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ProcessResult result;
  if (!::CreateProcessW(path.c_str(), writableCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    result.startError = ::GetLastError();
    return result;
  }
  result.started = true;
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
