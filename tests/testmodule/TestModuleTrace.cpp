/*
 * Reads the module's trace file back into TraceCall records for tests. The whole file is read as
 * UTF-8, converted to wide text, split into lines on '\n' and then into fields on '|'. The first
 * four parts give sequence, thread, export and result, and the rest become key/value pairs in file
 * order, which Field, Has and Parameters then search.
 */
#include "tests/testmodule/TestModuleTrace.h"

#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdio>
#include <cwchar>

namespace test {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

// Empty parts are kept: "a||b" gives "a", "", "b", and a trailing separator gives an empty last
// part.
std::vector<std::wstring> Split(const std::wstring& line, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = line.find(separator, begin);
    parts.push_back(line.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
    if (end == std::wstring::npos) return parts;
    begin = end + 1;
  }
}

}  // namespace

std::wstring TraceCall::Field(const std::wstring& key) const {
  for (const auto& field : fields) {
    if (field.first == key) return field.second;
  }
  return std::wstring();
}

bool TraceCall::Has(const std::wstring& key) const {
  for (const auto& field : fields) {
    if (field.first == key) return true;
  }
  return false;
}

// Parameters strips "param:" from each key, so "param:Level=3" gives ("Level", "3"); keys shorter
// than the prefix compare unequal.
std::vector<std::pair<std::wstring, std::wstring>> TraceCall::Parameters() const {
  const std::wstring prefix = L"param:";
  std::vector<std::pair<std::wstring, std::wstring>> parameters;
  for (const auto& field : fields) {
    if (field.first.compare(0, prefix.size(), prefix) == 0) {
      parameters.emplace_back(field.first.substr(prefix.size()), field.second);
    }
  }
  return parameters;
}

std::vector<TraceCall> ReadTrace(const std::wstring& path) {
  std::vector<TraceCall> calls;
  // The share modes let the file be read while a writer still has it open; OPEN_EXISTING makes a
  // missing file yield an empty list.
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return calls;
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);

  for (const std::wstring& line : Split(Wide(bytes), L'\n')) {
    // The newline ending the last line leaves an empty part, which is skipped here.
    if (line.empty()) continue;
    const std::vector<std::wstring> parts = Split(line, L'|');
    // Lines with fewer than the four leading parts are dropped.
    if (parts.size() < 4) continue;
    TraceCall call;
    // wcstoul with base 10 reads a non-numeric part as 0.
    call.sequence = static_cast<std::uint32_t>(std::wcstoul(parts[0].c_str(), nullptr, 10));
    call.thread = static_cast<std::uint32_t>(std::wcstoul(parts[1].c_str(), nullptr, 10));
    call.exportName = parts[2];
    call.result = static_cast<std::uint32_t>(std::wcstoul(parts[3].c_str(), nullptr, 10));
    for (std::size_t i = 4; i < parts.size(); ++i) {
      // Only the first '=' splits, so "config=a=b" gives ("config", "a=b"); a part without '='
      // becomes a key with an empty value.
      const std::size_t equals = parts[i].find(L'=');
      call.fields.emplace_back(parts[i].substr(0, equals),
                               equals == std::wstring::npos ? std::wstring() : parts[i].substr(equals + 1));
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<std::wstring> ExportNames(const std::vector<TraceCall>& calls) {
  std::vector<std::wstring> names;
  for (const TraceCall& call : calls) names.push_back(call.exportName);
  return names;
}

// Lower-case hexadecimal without a prefix, matching how pointers appear in trace lines.
std::wstring TracePointer(const void* pointer) {
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return text;
}

}  // namespace test
