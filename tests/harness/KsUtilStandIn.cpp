#include "tests/harness/KsUtilStandIn.h"

#include "standins/ksutil/KsUtilContract.h"
#include "support/zephrane/ComHandles.h"
#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/ProcessRunner.h"

#include <taskschd.h>

#include <fstream>
#include <thread>

namespace test {

namespace {

// Two passes: the first call measures the UTF-8 length, the second fills a string of exactly that
// size; empty input skips both.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
  return bytes;
}

}  // namespace

// An empty missingExport gives BinaryFolder\ksutil; "Foo" gives BinaryFolder\ksutil\without-Foo.
std::wstring KsUtilBuildFolder(const std::wstring& missingExport) {
  const std::wstring folder = BinaryFolder() + L"\\ksutil";
  return missingExport.empty() ? folder : folder + L"\\without-" + missingExport;
}

// Stops at the first failing step; CopyFileW with FALSE overwrites a library already in the
// folder.
bool InstallKsUtil(const std::wstring& folder, const std::wstring& settings, const std::wstring& missingExport) {
  if (createDirectoryRecursive(folder.c_str()) != 0) return false;
  const std::wstring library = folder + L"\\KsUtil.dll";
  if (!::CopyFileW((KsUtilBuildFolder(missingExport) + L"\\KsUtil.dll").c_str(), library.c_str(), FALSE)) {
    return false;
  }
  return WriteKsUtilSettings(folder, settings);
}

bool WriteKsUtilSettings(const std::wstring& folder, const std::wstring& settings) {
  std::ofstream file((folder + L"\\" + KSUTIL_STANDIN_SETTINGS_FILE).c_str(), std::ios::binary | std::ios::trunc);
  file << ToUtf8(settings);
  // The result reflects the stream's state right after the write.
  return static_cast<bool>(file);
}

// Runs on a thread of its own so that joining the multithreaded apartment leaves the caller's COM
// state untouched; the inner scope releases every interface before CoUninitialize. Empty VARIANTs
// connect to the local scheduler as the current user, and any failing step yields false.
bool ScheduledTaskExists(const std::wstring& name) {
  bool exists = false;
  std::thread([&name, &exists] {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
    {
      Zephrane::UniqueComPtr<ITaskService> service;
      Zephrane::UniqueComPtr<ITaskFolder> root;
      Zephrane::UniqueComPtr<IRegisteredTask> task;
      VARIANT none;
      ::VariantInit(&none);
      const Zephrane::UniqueBstr rootPath(::SysAllocString(L"\\"));
      const Zephrane::UniqueBstr taskName(::SysAllocString(name.c_str()));
      exists = SUCCEEDED(::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                            service.putVoid())) &&
               SUCCEEDED(service->Connect(none, none, none, none)) &&
               SUCCEEDED(service->GetFolder(rootPath.get(), root.put())) &&
               SUCCEEDED(root->GetTask(taskName.get(), task.put()));
    }
    ::CoUninitialize();
  }).join();
  return exists;
}

}  // namespace test
