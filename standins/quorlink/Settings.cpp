#include "standins/quorlink/Settings.h"

#include "common/ModuleStatus.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cwctype>
#include <string>
#include <vector>

namespace QuorlinkStandIn {

namespace {

const wchar_t* const kExports[] = {
    L"NewMessageManager", L"DestroyMessageManager", L"InitializeMessageManager", L"StartMessageManager",
    L"StopMessageManager", L"Publish", L"Request", L"InvalidateReplyCallback", L"Subscribe", L"SubscribeFilter",
    L"Unsubscribe",
};

std::wstring trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Decimal or 0x-prefixed hexadecimal, the whole text, at most 32 bits.
bool parseNumber(const std::wstring& text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::size_t used = 0;
  unsigned long long parsed = 0;
  try {
    const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    const wchar_t first = text[hex ? 2 : 0];
    if (hex ? !std::iswxdigit(first) : !std::iswdigit(first)) return false;  // no sign, no blanks
    parsed = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (hex) used += 2;
  } catch (const std::exception&) {
    return false;
  }
  if (used != text.size() || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// UTF-16 with its byte-order mark, otherwise UTF-8 (its mark dropped).
std::wstring decode(const std::vector<char>& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
  }
  std::size_t start = 0;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    start = 3;
  }
  const int length = static_cast<int>(bytes.size() - start);
  if (length == 0) return std::wstring();
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, length, nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, length, &text[0], wide);
  return text;
}

}  // namespace

std::uint32_t Settings::forcedFailure(const wchar_t* exportName) const {
  const auto found = forcedFailures.find(exportName);
  return found == forcedFailures.end() ? 0 : found->second;
}

bool Settings::apply(const std::wstring& text) {
  Settings result = *this;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find(L'\n', lineStart);
    if (lineEnd == std::wstring::npos) lineEnd = text.size();
    const std::wstring line = trim(text.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    if (line.empty() || line[0] == L'#' || line[0] == L';') continue;

    const auto equals = line.find(L'=');
    if (equals == std::wstring::npos) return false;
    const std::wstring key = lower(trim(line.substr(0, equals)));
    const std::wstring value = trim(line.substr(equals + 1));
    std::uint32_t number = 0;
    if (key == L"deliverythreads") {
      if (!parseNumber(value, number) || number < 1 || number > 64) return false;
      result.deliveryThreads = number;
    } else if (key == L"defaultreplytimeoutms") {
      if (!parseNumber(value, number)) return false;
      result.defaultReplyTimeoutMs = number;
    } else if (key == L"deliverydelayms") {
      if (!parseNumber(value, number)) return false;
      result.deliveryDelayMs = number;
    } else if (key == L"tracefile") {
      result.traceFile = value;
    } else if (key.compare(0, 5, L"fail.") == 0) {
      const std::wstring exportName = key.substr(5);
      const wchar_t* known = nullptr;
      for (const wchar_t* candidate : kExports) {
        if (lower(candidate) == exportName) known = candidate;
      }
      if (known == nullptr || !parseNumber(value, number)) return false;
      if (number == 0) {
        result.forcedFailures.erase(known);
      } else {
        result.forcedFailures[known] = number;
      }
    } else {
      return false;
    }
  }
  *this = std::move(result);
  return true;
}

std::uint32_t Settings::applyFile(const std::wstring& path) {
  Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return MODULE_STATUS_NOT_FOUND;
  LARGE_INTEGER size = {};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 1024 * 1024) return MODULE_STATUS_DATA_ERROR;
  std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() &&
      (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    return MODULE_STATUS_NOT_FOUND;
  }
  return apply(decode(bytes)) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_DATA_ERROR;
}

}  // namespace QuorlinkStandIn
