// Prepares a Wine prefix as a machine with the suite installed, for the demonstration run.
//   provision_machine filelogging <severity>   deliverables log to files at that threshold
#include "tests/harness/FileLogging.h"

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"filelogging") {
    test::EnableFileLogging(static_cast<std::uint32_t>(std::wcstoul(argv[2], nullptr, 10)));
    std::wprintf(L"%ls\n", test::LogRoot().c_str());
    return 0;
  }
  std::fwprintf(stderr, L"usage: provision_machine filelogging <severity>\n");
  return 2;
}
