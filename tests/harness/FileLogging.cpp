/*
 * Switches on the deliverables' file logging through an HKLM registry value and a log.ini under
 * LogRoot, then reads the UTF-16 log files back and parses each line into a FileLogRecord.
 * ParseLine expects "$ -- (Level)$", then four " [text]$" pieces (module, PID/TID, file:line,
 * function), then a space and the message; a line that departs from this becomes a record holding
 * only its message. Reading, waiting and describing all go through ReadFileLog, which rereads
 * every file on each call.
 */
#include "tests/harness/FileLogging.h"

#include "support/zephrane/CObfuscatedIniReader.h"
#include "support/zephrane/CObfuscatedRegKey.h"
#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/WideFormat.h"
#include "support/zephrane/WindowsHeaders.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test {
namespace {

constexpr wchar_t kLoggingKey[] = L"SOFTWARE\\Kestrane\\Logging";
constexpr wchar_t kLoggingMechanism[] = L"Logging Mechanism";
// Module name, process and thread, source file and line, function.
constexpr std::int32_t kTraceableOptions = 0x10 | 0x04 | 0x08 | 0x20;

// Strips only spaces, the padding inside the brackets; text of nothing but spaces becomes empty.
std::wstring TrimLeft(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L' ');
  return first == std::wstring::npos ? std::wstring() : text.substr(first);
}

// Reads the next " [text]$" piece at position; false when the line holds none there.
bool NextPiece(const std::wstring& line, std::size_t& position, std::wstring& piece) {
  // The piece excludes the " [" and "]$" around it, and position moves past "]$": at " [ mod]$ ["
  // it yields " mod" and stops at the next " [".
  if (line.compare(position, 2, L" [") != 0) return false;
  const std::size_t end = line.find(L"]$", position + 2);
  if (end == std::wstring::npos) return false;
  piece = line.substr(position + 2, end - position - 2);
  position = end + 2;
  return true;
}

// Reads "PID:%5d TID:%5d"; false when the piece is not of that form.
bool ParseProcessAndThread(const std::wstring& piece, std::uint32_t& processId, std::uint32_t& threadId) {
  wchar_t* end = nullptr;
  // wcstoul skips the spaces that %5d padding leaves, so "PID:   12 TID:  345" gives 12 and 345;
  // any text after the thread id fails the parse.
  if (piece.compare(0, 4, L"PID:") != 0) return false;
  processId = static_cast<std::uint32_t>(std::wcstoul(piece.c_str() + 4, &end, 10));
  if (std::wcsncmp(end, L" TID:", 5) != 0) return false;
  threadId = static_cast<std::uint32_t>(std::wcstoul(end + 5, &end, 10));
  return *end == L'\0';
}

// Any missing marker, piece or malformed PID/TID falls back to an otherwise empty record whose
// message is the whole line.
FileLogRecord ParseLine(const std::wstring& line) {
  FileLogRecord record;
  const std::size_t levelStart = line.find(L"$ -- (");
  const std::size_t levelEnd = levelStart == std::wstring::npos ? levelStart : line.find(L")$", levelStart);
  std::wstring module;
  std::wstring processAndThread;
  std::wstring source;
  std::wstring function;
  std::size_t position = levelEnd + 2;
  if (levelEnd == std::wstring::npos || !NextPiece(line, position, module) ||
      !NextPiece(line, position, processAndThread) ||
      !ParseProcessAndThread(processAndThread, record.processId, record.threadId) ||
      !NextPiece(line, position, source) || !NextPiece(line, position, function) ||
      line.compare(position, 1, L" ") != 0) {
    FileLogRecord unparsed;
    unparsed.message = line;
    return unparsed;
  }
  // Skips the six characters of "$ -- (", so "$ -- (Error)$" gives "Error".
  record.levelName = line.substr(levelStart + 6, levelEnd - levelStart - 6);
  record.moduleName = TrimLeft(module);
  // Splitting at the last colon keeps a drive letter's colon in the file part: "C:\src\a.cpp:42"
  // gives "C:\src\a.cpp" and 42.
  const std::size_t colon = source.rfind(L':');
  record.sourceFile = TrimLeft(source.substr(0, colon));
  record.line = static_cast<std::uint32_t>(std::wcstoul(source.substr(colon + 1).c_str(), nullptr, 10));
  record.function = TrimLeft(function);
  // A trailing "()" is cut, so "Run()" is stored as "Run".
  if (record.function.size() >= 2 && record.function.compare(record.function.size() - 2, 2, L"()") == 0) {
    record.function.resize(record.function.size() - 2);
  }
  // The message starts after the single space that the check above required.
  record.message = line.substr(position + 1);
  return record;
}

// Builds each character from a little-endian byte pair; an odd last byte is dropped, a leading
// byte-order mark removed, and a file that cannot be read gives empty text.
std::wstring ReadUtf16File(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring text(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

}  // namespace

std::wstring LogRoot() {
  wchar_t commonAppData[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, commonAppData);
  return std::wstring(commonAppData) + L"\\Kestrane\\KSLOGS";
}

// Order: the registry switch, then the wiped and recreated log folder, then log.ini with the given
// severity and the fixed options.
void EnableFileLogging(std::uint32_t severity) {
  Zephrane::CObfuscatedRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kLoggingKey);
  key.SetDWORDValue(kLoggingMechanism, 1);

  removeDirectoryTree(LogRoot().c_str());
  createDirectoryPath(LogRoot().c_str(), nullptr);
  Zephrane::CObfuscatedIniReader settings(true);
  settings.Load(LogRoot() + L"\\log.ini");
  settings.WriteInt(L"Config", L"Severity", static_cast<std::int32_t>(severity));
  settings.WriteInt(L"Config", L"Options", kTraceableOptions);
}

void DisableFileLogging() {
  Zephrane::CRegKey key;
  // The value is deleted only if the key opens; a missing key leaves nothing to do.
  if (key.Open(HKEY_LOCAL_MACHINE, kLoggingKey, KEY_SET_VALUE) == ERROR_SUCCESS) key.DeleteValue(kLoggingMechanism);
  removeDirectoryTree(LogRoot().c_str());
}

std::vector<std::wstring> LogFiles(const std::wstring& group, const std::wstring& exeName) {
  std::vector<std::wstring> files;
  const std::wstring folder = LogRoot() + L"\\" + group + L"\\" + exeName + L"\\";
  // Probes the names <exe>000.log through <exe>099.log; a missing index is skipped, not taken as
  // the end.
  for (int index = 0; index < 100; ++index) {
    wchar_t name[16] = {};
    _snwprintf_s(name, _TRUNCATE, L"%03d.log", index);
    const std::wstring path = folder + exeName + name;
    if (isFile(path.c_str())) files.push_back(path);
  }
  return files;
}

std::vector<FileLogRecord> ReadFileLog(const std::wstring& group, const std::wstring& exeName) {
  std::vector<FileLogRecord> records;
  for (const std::wstring& path : LogFiles(group, exeName)) {
    std::wistringstream lines(ReadUtf16File(path));
    std::wstring line;
    while (std::getline(lines, line)) {
      // getline splits only on '\n', so the '\r' of a CRLF ending is removed here; empty lines
      // give no record.
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      if (!line.empty()) records.push_back(ParseLine(line));
    }
  }
  return records;
}

void WaitForFileLogRecord(const std::wstring& group, const std::wstring& exeName, const std::wstring& sourceFile,
                          std::uint32_t line) {
  // Rereads all the files every 10 ms, with no timeout of its own.
  for (;;) {
    for (const FileLogRecord& record : ReadFileLog(group, exeName)) {
      if (record.sourceFile == sourceFile && record.line == line) return;
    }
    ::Sleep(10);
  }
}

std::wstring DescribeFileLog(const std::wstring& group, const std::wstring& exeName) {
  // Each message is cut to its first 200 characters; process and thread ids are shown in
  // hexadecimal.
  constexpr std::size_t kMessageShown = 200;
  std::wstring text;
  for (const FileLogRecord& record : ReadFileLog(group, exeName)) {
    text += Zephrane::FormatWide(L"[process 0x%lx thread 0x%lx] ", static_cast<unsigned long>(record.processId),
                                 static_cast<unsigned long>(record.threadId)) +
            record.moduleName + L" " + record.sourceFile + L":" + std::to_wstring(record.line) + L" " +
            record.message.substr(0, kMessageShown) + L"\n";
  }
  return text;
}

void ExpectErrorRecords(const std::vector<FileLogRecord>& records, const std::vector<ExpectedLogRecord>& expected) {
  std::vector<FileLogRecord> errors;
  for (const FileLogRecord& record : records) {
    if (record.levelName == L"Error") errors.push_back(record);
  }
  // ASSERT_EQ returns before errors is indexed when the counts differ; otherwise records are
  // compared pairwise in order.
  ASSERT_EQ(errors.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(errors[i].sourceFile, expected[i].sourceFile) << i;
    EXPECT_EQ(errors[i].line, expected[i].line) << i;
    EXPECT_EQ(errors[i].message, expected[i].message) << i;
  }
}

}  // namespace test
