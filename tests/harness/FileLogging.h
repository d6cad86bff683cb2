#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// One line of a log file, taken apart.
struct FileLogRecord {
  std::wstring levelName;
  std::wstring moduleName;
  std::uint32_t processId = 0;  // of the process, and the thread, that wrote the line
  std::uint32_t threadId = 0;
  std::wstring sourceFile;
  std::uint32_t line = 0;
  std::wstring function;
  std::wstring message;
};

// A record that a test expects in a log file: where it was written and its text.
struct ExpectedLogRecord {
  std::wstring sourceFile;
  std::uint32_t line = 0;
  std::wstring message;
};

// The folder under which the deliverables of this Wine prefix write their log files (no trailing backslash).
std::wstring LogRoot();

// Makes every deliverable started from now on in this prefix log to files at the given threshold, each line
// carrying its module, process and thread, source file, line and function, into log files that start empty (a program that was ended
// before it disabled logging leaves its files behind). Machine-wide: a test program that calls it runs under the
// hklm_logging resource lock.
void EnableFileLogging(std::uint32_t severity);
// Removes the setting and every log file.
void DisableFileLogging();

// The log files of one group and executable ("Corvane", "Corvane"), in index order.
std::vector<std::wstring> LogFiles(const std::wstring& group, const std::wstring& exeName);
// Every record of those files, parsed; a line that does not parse stands as a record with only its message.
std::vector<FileLogRecord> ReadFileLog(const std::wstring& group, const std::wstring& exeName);

// Waits until those files hold a record written at sourceFile and line, reading them every few milliseconds. No
// limit of its own: the caller runs under a Watchdog.
void WaitForFileLogRecord(const std::wstring& group, const std::wstring& exeName, const std::wstring& sourceFile,
                          std::uint32_t line);
// Those files' records a line each, with the process and thread that wrote it in hexadecimal, as a stack report
// names threads (long messages cut): where a run that did not end had got to, and on which thread.
std::wstring DescribeFileLog(const std::wstring& group, const std::wstring& exeName);

// Expects the error records among records to be exactly these, in this order.
void ExpectErrorRecords(const std::vector<FileLogRecord>& records, const std::vector<ExpectedLogRecord>& expected);

// File logging for the life of a test.
class ScopedFileLogging {
 public:
  explicit ScopedFileLogging(std::uint32_t severity = 1) { EnableFileLogging(severity); }
  ~ScopedFileLogging() { DisableFileLogging(); }
  ScopedFileLogging(const ScopedFileLogging&) = delete;
  ScopedFileLogging& operator=(const ScopedFileLogging&) = delete;
};

}  // namespace test
