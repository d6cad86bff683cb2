#pragma once

#include "support/etwlogging/CLogging.h"
#include "support/zephrane/CObfuscatedIniReader.h"
#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace test {

// A file logger whose log root is a folder chosen by the test.
class RootedLogging : public ETWLogging::CLogging {
 public:
  explicit RootedLogging(std::wstring root) : root_(std::move(root)) {}

  std::uint32_t GetLogRoot(wchar_t* buffer) override {
    if (buffer == nullptr || root_.size() >= MAX_PATH) return 87;
    std::wmemcpy(buffer, root_.c_str(), root_.size() + 1);
    return 0;
  }

 private:
  std::wstring root_;
};

// The running program's name without folder and extension: the logger's file and mutex names start with it.
inline std::wstring ProgramBaseName() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path);
  name = name.substr(name.rfind(L'\\') + 1);
  return name.substr(0, name.rfind(L'.'));
}

// A log root of the test's own under the temporary folder, removed afterwards.
class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.emplace(L"logroot");
    exe_ = ProgramBaseName();
  }

  // The folder that the loggers of the test take as their log root.
  const std::wstring& Root() const { return root_->Path(); }
  std::wstring LogRoot() const { return Root() + L"\\Kestrane\\KSLOGS\\"; }
  std::wstring Folder(const std::wstring& group = L"Corvane") const {
    return group.empty() ? LogRoot() + exe_ : LogRoot() + group + L"\\" + exe_;
  }
  std::wstring LogFile(unsigned index, const std::wstring& group = L"Corvane", const std::wstring& host = L"") const {
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%03u", index);
    return Folder(group) + L"\\" + exe_ + (host.empty() ? L"" : L"_" + host) + digits + L".log";
  }
  std::wstring ModuleIni(const std::wstring& group = L"Corvane") const { return Folder(group) + L"\\log.ini"; }
  std::wstring RootIni() const { return LogRoot() + L"log.ini"; }

  static void MakeFolder(const std::wstring& folder) { ASSERT_TRUE(createDirectoryPath(folder.c_str(), nullptr)); }

  // Writes a protected setting, creating the file and its folder.
  static void WriteSetting(const std::wstring& ini, const wchar_t* key, std::int32_t value) {
    MakeFolder(ini.substr(0, ini.rfind(L'\\')));
    Zephrane::CObfuscatedIniReader writer(true);
    writer.Load(ini);
    ASSERT_TRUE(writer.WriteInt(L"Config", key, value));
  }

  // The protected setting as a strict reader sees it; false when there is none.
  static bool ReadSetting(const std::wstring& ini, const wchar_t* key, std::int32_t& value) {
    Zephrane::CObfuscatedIniReader reader(true);
    return reader.Load(ini) && reader.GetInt(L"Config", key, value);
  }

  static std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
    Zephrane::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::GetFileSize(file.get(), nullptr)));
    DWORD read = 0;
    if (!bytes.empty()) ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    return bytes;
  }

  // The text of a log file after its byte-order mark; a file without the mark fails the test.
  static std::wstring ReadLog(const std::wstring& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
      ADD_FAILURE() << "no byte-order mark in " << std::string(path.begin(), path.end());
      return std::wstring();
    }
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data() + 2, text.size() * 2);
    return text;
  }

  // The lines of a log file, each without its "\r\n".
  static std::vector<std::wstring> ReadLines(const std::wstring& path) {
    const std::wstring text = ReadLog(path);
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) {
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // Fills a file to the given size with a byte-order mark and blanks.
  static void MakeLogFile(const std::wstring& path, std::uint32_t size) {
    MakeFolder(path.substr(0, path.rfind(L'\\')));
    std::vector<std::uint8_t> bytes(size, 0x20);
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    Zephrane::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), size, &written, nullptr));
  }

  static std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  static bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<ScratchFolder> root_;
  std::wstring exe_;
};

}  // namespace test
