/*
 * Loads an INI file line by line with the C runtime. Each line is converted from the thread's ANSI
 * code page, trimmed and parsed, and its key=value pairs go to the derived StoreValue under the
 * current section without overwriting. Writes go to the file through the profile API first and
 * then into memory through StoreValue with overwrite. Reads by section and key join the two names
 * into the "section.key" form that derived lookups take.
 */
#include "support/zephrane/CBaseIniReader.h"

#include "support/zephrane/WideFormat.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <memory>

namespace Zephrane {
namespace {

constexpr int kLineBuffer = 1024;

struct FileCloser {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};

std::wstring Trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::iswspace(text[begin])) ++begin;
  while (end > begin && std::iswspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Empty when the line cannot be converted.
std::wstring FromThreadCodePage(const char* line) {
  // With length -1 the count includes the terminating NUL, so "ab" needs 3 and an empty line needs
  // only 1; the final resize drops the NUL.
  const int needed = ::MultiByteToWideChar(CP_THREAD_ACP, 0, line, -1, nullptr, 0);
  if (needed <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_THREAD_ACP, 0, line, -1, &wide[0], needed) != needed) return std::wstring();
  wide.resize(static_cast<std::size_t>(needed) - 1);
  return wide;
}

}  // namespace

bool CBaseIniReader::Load(const std::wstring& path) {
  if (path.empty()) return false;
  path_ = path;

  FILE* raw = nullptr;
  const errno_t error = ::_wfopen_s(&raw, path_.c_str(), L"r");
  if (error != 0 || raw == nullptr) {
    // ENOENT keeps the path so that a later WriteString creates the file through the profile API.
    if (error != ENOENT) path_.clear();
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(raw);

  char line[kLineBuffer];
  while (std::fgets(line, kLineBuffer, file.get()) != nullptr) ParseLine(line);
  return true;
}

bool CBaseIniReader::GetInt(const std::wstring& section, const std::wstring& key, std::int32_t& out) {
  return GetIntByKey(section + L"." + key, out);
}

bool CBaseIniReader::GetString(const std::wstring& section, const std::wstring& key, std::wstring& out) {
  return GetStringByKey(section + L"." + key, out);
}

bool CBaseIniReader::WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value) {
  return WriteString(section, key, FormatWide(L"%d", value));
}

bool CBaseIniReader::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  if (path_.empty()) return false;
  // Memory is updated only after the file write succeeded, and with overwrite so that a value
  // loaded earlier is replaced.
  if (!::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path_.c_str())) return false;
  return StoreValue(section, key, value, true);
}

void CBaseIniReader::ParseLine(const char* line) {
  const std::wstring text = Trim(FromThreadCodePage(line));
  if (text.empty() || text[0] == L';') return;

  // "[ Net ]" becomes section "Net"; "[]" or "[  ]" leaves the previous section in force.
  if (text.front() == L'[' && text.back() == L']' && text.size() >= 2) {
    std::wstring section = Trim(text.substr(1, text.size() - 2));
    if (!section.empty()) currentSection_ = std::move(section);
    return;
  }

  const std::size_t equals = text.find(L'=');
  if (equals == std::wstring::npos) return;
  // A line without "=" is ignored. "a = b=c" gives key "a" and value "b=c". Without overwrite, the
  // first of two equal keys in a section is the one kept.
  StoreValue(currentSection_, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)), false);
}

}  // namespace Zephrane
