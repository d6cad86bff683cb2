/*
 * Replaces the logging library's default builder with one that makes a RecordingLogger for every
 * process logger, and remembers the last one made so that TestLog and the record filters read it.
 */
#include "tests/harness/RecordingLogger.h"

#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/LogMessage.h"

namespace test {
namespace {

RecordingLogger* g_recordingLogger = nullptr;

// Stands in for the default builder in test programs: every process logger records.
class RecordingLogBuilder final : public ETWLogging::CLogBuilderIf_ex {
 public:
  bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName, std::int32_t mechanism,
             ETWLogging::CLoggingIf** out, Zephrane::CRegKey* configKey) override {
    // Build passes no first argument; both paths ignore the mechanism and the configuration key.
    return Build_ex(nullptr, groupName, moduleInstance, hostName, mechanism, out, configKey);
  }
  bool Build_ex(const wchar_t*, const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                std::int32_t, ETWLogging::CLoggingIf** out, Zephrane::CRegKey*) override {
    auto* logger = new RecordingLogger();
    logger->Initialize(groupName, moduleInstance, hostName, nullptr);
    // Each build replaces the remembered logger, so TestLog returns the most recent one.
    g_recordingLogger = logger;
    *out = logger;
    return true;
  }
};

RecordingLogBuilder* g_builder = nullptr;

}  // namespace

RecordingLogger& TestLog() {
  // The level test makes the process logger exist through this builder before the pointer is read.
  IsLogLevelEnabled(LOG_LEVEL_NORMAL);
  return *g_recordingLogger;
}

std::vector<LoggedRecord> RecordsOf(const std::wstring& sourceFile) {
  std::vector<LoggedRecord> found;
  // Records() returns a copy, so the filtering runs without holding the logger's lock.
  for (const LoggedRecord& record : TestLog().Records()) {
    if (record.sourceFile == sourceFile) found.push_back(record);
  }
  return found;
}

std::vector<LoggedRecord> RecordsAt(const std::wstring& sourceFile, std::uint32_t line) {
  std::vector<LoggedRecord> found;
  for (const LoggedRecord& record : RecordsOf(sourceFile)) {
    if (record.line == line) found.push_back(record);
  }
  return found;
}

}  // namespace test

namespace ETWLogging {

CLogBuilderIf_ex* GetDefaultLogBuilder() {
  if (test::g_builder == nullptr) test::g_builder = new test::RecordingLogBuilder();
  return test::g_builder;
}

void ReleaseDefaultLogBuilder() {
  delete test::g_builder;
  test::g_builder = nullptr;
}

}  // namespace ETWLogging
