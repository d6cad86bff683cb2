/*
 * Formats and appends trace lines: open swaps in a new append-only file handle, and write builds
 * one tab-separated line under the writer's lock and a process-wide sequence lock, converts it to
 * UTF-8 and writes it in one WriteFile call. quote and hex format the argument text.
 */
#include "standins/common/TraceWriter.h"

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace StandIn {

namespace {

// One counter and one lock for every trace of the process, so that numbers follow the order of the lines even when
// two writers write to the same file.
std::mutex& sequenceMutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and incremented only while sequenceMutex() is held.
std::uint64_t nextSequence = 0;

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
  // A failed conversion gives empty bytes, so that line is written as nothing.
  if (length <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr,
                        nullptr);
  return bytes;
}

}  // namespace

void TraceWriter::open(const std::wstring& path) {
  // The file is opened before the lock is taken, so writers are not held up by the open; an empty
  // path leaves the handle empty, which stops tracing.
  Zephrane::UniqueFileHandle file;
  if (!path.empty()) {
    // With FILE_APPEND_DATA every write lands at the current end of the file, even while other
    // writers share it.
    file.reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
}

void TraceWriter::write(unsigned instance, const wchar_t* what, const std::wstring& arguments,
                        const std::wstring& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  // Always taken after mutex_, the only order in which the two are held, and kept through
  // WriteFile so that sequence numbers follow the order of lines in the file.
  std::lock_guard<std::mutex> sequenceLock(sequenceMutex());
  const std::wstring line = std::to_wstring(++nextSequence) + L"\t" + std::to_wstring(::GetCurrentThreadId()) +
                            L"\t" + std::to_wstring(instance) + L"\t" + what + L"\t" + arguments + L"\t" + result +
                            L"\r\n";
  const std::string bytes = toUtf8(line);
  DWORD written = 0;
  ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring TraceWriter::quote(const wchar_t* text) {
  if (text == nullptr) return L"null";
  std::wstring quoted = L"\"";
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    switch (*p) {
      case L'\\': quoted += L"\\\\"; break;
      case L'"': quoted += L"\\\""; break;
      case L'\t': quoted += L"\\t"; break;
      case L'\r': quoted += L"\\r"; break;
      case L'\n': quoted += L"\\n"; break;
      default: quoted += *p;
    }
  }
  return quoted + L"\"";
}

std::wstring TraceWriter::hex(std::uint64_t value) {
  // Room for "0x", sixteen digits and the terminator.
  wchar_t digits[19] = L"0x";
  const wchar_t* const kDigits = L"0123456789ABCDEF";
  // 0x1F gives 0x0000001F; 0x100000000 needs more than eight digits and gives 0x0000000100000000.
  int width = value > 0xFFFFFFFFull ? 16 : 8;
  for (int i = 0; i < width; ++i) digits[2 + i] = kDigits[(value >> (4 * (width - 1 - i))) & 0xF];
  digits[2 + width] = L'\0';
  return digits;
}

}  // namespace StandIn
