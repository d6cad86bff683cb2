#pragma once

#include "support/etwlogging/CLoggingIf.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace test {

struct LoggedRecord {
  std::uint32_t level;
  std::wstring sourceFile;
  std::wstring function;
  std::uint32_t line;
  std::wstring message;
};

// The back end of a test program's process logger: keeps every record that reaches it, at every level.
class RecordingLogger final : public ETWLogging::CLoggingIf {
 public:
  std::vector<LoggedRecord> Records() const;
  void Clear();

  std::uint32_t Initialize(const wchar_t*, HINSTANCE, const wchar_t*, ETWLogging::LoggingConfigListenerIf*) override;
  std::uint32_t Register() override { return 0; }
  std::uint32_t Uninitialize() override { return 0; }
  void SetEnabled(bool) override {}
  bool IsEnabled() override { return true; }
  void LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
            const wchar_t* format, ...) override;
  std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line, std::uint32_t level,
                    const wchar_t* message) override;
  bool IsLevelEnabled(std::uint32_t level) override { return level >= 1; }
  void SetMaxEntries(std::uint32_t) override {}
  std::uint32_t GetMaxEntries() override { return 0; }
  void SetMaxSize(std::uint32_t) override {}
  std::uint32_t GetMaxSize() override { return 0; }
  void SetSeverity(std::uint32_t) override {}
  std::uint32_t GetSeverity() override { return 1; }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }

  // The group name and module handle of the identity the process logger was built with.
  std::wstring groupName;
  HINSTANCE moduleInstance = nullptr;

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRecord> records_;
};

// The process logger's back end in a test program that links the recording builder; made by the first log call or
// level test of the process.
RecordingLogger& TestLog();

// The records of TestLog() written from one source file, or from one line of it.
std::vector<LoggedRecord> RecordsOf(const std::wstring& sourceFile);
std::vector<LoggedRecord> RecordsAt(const std::wstring& sourceFile, std::uint32_t line);

}  // namespace test
