#include "tests/harness/KsUtilStandIn.h"

#include "support/zephrane/ComHandles.h"
#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/ProcessRunner.h"

#include <taskschd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace test {

namespace {

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
  return bytes;
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
  return text;
}

// Splits at the tabs of a trace line.
std::vector<std::wstring> Columns(const std::wstring& line) {
  std::vector<std::wstring> columns;
  std::size_t start = 0;
  for (std::size_t tab = line.find(L'\t'); tab != std::wstring::npos; tab = line.find(L'\t', start)) {
    columns.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  columns.push_back(line.substr(start));
  return columns;
}

// Reads one value at position: a quoted string with its escapes undone, or a bare word.
std::wstring ReadValue(const std::wstring& text, std::size_t& position) {
  std::wstring value;
  if (position < text.size() && text[position] == L'"') {
    for (++position; position < text.size() && text[position] != L'"'; ++position) {
      if (text[position] == L'\\' && position + 1 < text.size()) {
        const wchar_t escaped = text[++position];
        value += escaped == L't' ? L'\t' : escaped == L'r' ? L'\r' : escaped == L'n' ? L'\n' : escaped;
      } else {
        value += text[position];
      }
    }
    ++position;
    return value;
  }
  const std::size_t end = std::min(text.find(L' ', position), text.size());
  value = text.substr(position, end - position);
  position = end;
  return value;
}

std::map<std::wstring, std::wstring> Arguments(const std::wstring& text) {
  std::map<std::wstring, std::wstring> arguments;
  std::size_t position = 0;
  while (position < text.size()) {
    if (text[position] == L' ') {
      ++position;
      continue;
    }
    const std::size_t equals = text.find(L'=', position);
    if (equals == std::wstring::npos) break;
    const std::wstring key = text.substr(position, equals - position);
    position = equals + 1;
    arguments[key] = ReadValue(text, position);
  }
  return arguments;
}

}  // namespace

std::wstring KsUtilBuildFolder(const std::wstring& missingExport) {
  const std::wstring folder = BinaryFolder() + L"\\ksutil";
  return missingExport.empty() ? folder : folder + L"\\without-" + missingExport;
}

bool InstallKsUtil(const std::wstring& folder, const std::wstring& settings, const std::wstring& missingExport) {
  if (createDirectoryRecursive(folder.c_str()) != 0) return false;
  const std::wstring library = folder + L"\\KsUtil.dll";
  if (!::CopyFileW((KsUtilBuildFolder(missingExport) + L"\\KsUtil.dll").c_str(), library.c_str(), FALSE)) {
    return false;
  }
  std::ofstream file((folder + L"\\KsUtil.ini").c_str(), std::ios::binary | std::ios::trunc);
  file << ToUtf8(settings);
  return static_cast<bool>(file);
}

std::vector<KsUtilCall> ReadKsUtilTrace(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  const std::wstring text = FromUtf8(std::string(std::istreambuf_iterator<char>(file), {}));
  std::vector<KsUtilCall> calls;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::vector<std::wstring> columns = Columns(text.substr(start, end - start));
    start = end + 2;
    if (columns.size() != 6) continue;
    KsUtilCall call;
    call.processId = static_cast<DWORD>(std::wcstoul(columns[2].c_str(), nullptr, 10));
    call.exportName = columns[3];
    call.arguments = Arguments(columns[4]);
    call.result = columns[5];
    calls.push_back(std::move(call));
  }
  return calls;
}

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
