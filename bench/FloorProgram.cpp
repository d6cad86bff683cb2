// The floor of the enrollment benchmark: a GUI program that does nothing, built like Corvane.exe and importing the
// same system libraries, so that what it costs to start and end is what Corvane.exe cannot do without.
#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winver.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // One function of each library Corvane.exe imports, never called: the process id is never 0.
  if (::GetCurrentProcessId() == 0) {
    int count = 0;
    ::CommandLineToArgvW(L"", &count);
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::RegCloseKey(HKEY_CURRENT_USER);
    ::PathFileExistsW(L"");
    ::GetFileVersionInfoSizeW(L"", nullptr);
  }
  return 0;
}
