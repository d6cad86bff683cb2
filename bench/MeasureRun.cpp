// Runs one command line to its end, several times, and prints its exit code, wall time and peak working set:
//   MeasureRun.exe <runs> <program> [arguments...]
// Prints one line per run ("run <n>: exit <code>, <ms> ms, peak working set <KiB> KiB") and the medians.

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RunFigures {
  DWORD exitCode = 0;
  double milliseconds = 0;
  SIZE_T peakWorkingSet = 0;
};

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

bool RunOnce(const std::wstring& commandLine, RunFigures& figures) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::wstring mutableLine = commandLine;
  const auto begin = std::chrono::steady_clock::now();
  if (!::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"cannot start %ls: error %lu\n", commandLine.c_str(), ::GetLastError());
    return false;
  }
  Zephrane::UniqueHandle processHandle(process.hProcess);
  Zephrane::UniqueHandle threadHandle(process.hThread);
  // The counters of a process that has ended may no longer be readable (Wine reads them from the live process), so
  // the peak is sampled while the process runs; each sample is already a high-water mark.
  do {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (::GetProcessMemoryInfo(processHandle.get(), &counters, sizeof(counters))) {
      figures.peakWorkingSet = std::max(figures.peakWorkingSet, counters.PeakWorkingSetSize);
    }
  } while (::WaitForSingleObject(processHandle.get(), 1) == WAIT_TIMEOUT);
  figures.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  ::GetExitCodeProcess(processHandle.get(), &figures.exitCode);
  return true;
}

template <typename Value>
Value Median(std::vector<Value> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: MeasureRun.exe <runs> <program> [arguments...]\n");
    return 2;
  }
  const int runs = std::max(1, _wtoi(argv[1]));
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += (i > 2 ? L" " : L"") + QuoteArgument(argv[i]);

  std::vector<double> times;
  std::vector<SIZE_T> peaks;
  for (int run = 1; run <= runs; ++run) {
    RunFigures figures;
    if (!RunOnce(commandLine, figures)) return 1;
    std::wprintf(L"run %d: exit %ld, %.1f ms, peak working set %zu KiB\n", run, static_cast<long>(figures.exitCode),
                 figures.milliseconds, figures.peakWorkingSet / 1024);
    times.push_back(figures.milliseconds);
    peaks.push_back(figures.peakWorkingSet);
  }
  std::wprintf(L"median: %.1f ms, peak working set %zu KiB\n", Median(times), Median(peaks) / 1024);
  return 0;
}
