#include "tests/harness/RecordingLogger.h"

#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WideFormat.h"

#include <cstdarg>

namespace test {
namespace {

RecordingLogger* g_recordingLogger = nullptr;

// Stands in for the default builder in test programs: every process logger records.
class RecordingLogBuilder final : public ETWLogging::CLogBuilderIf_ex {
 public:
  bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName, std::int32_t mechanism,
             ETWLogging::CLoggingIf** out, Zephrane::CRegKey* configKey) override {
    return Build_ex(nullptr, groupName, moduleInstance, hostName, mechanism, out, configKey);
  }
  bool Build_ex(const wchar_t*, const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                std::int32_t, ETWLogging::CLoggingIf** out, Zephrane::CRegKey*) override {
    auto* logger = new RecordingLogger();
    logger->Initialize(groupName, moduleInstance, hostName, nullptr);
    g_recordingLogger = logger;
    *out = logger;
    return true;
  }
};

RecordingLogBuilder* g_builder = nullptr;

}  // namespace

std::vector<LoggedRecord> RecordingLogger::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void RecordingLogger::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::uint32_t RecordingLogger::Initialize(const wchar_t* group, HINSTANCE instance, const wchar_t*,
                                          ETWLogging::LoggingConfigListenerIf*) {
  groupName = group != nullptr ? group : L"";
  moduleInstance = instance;
  return 0;
}

void RecordingLogger::LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function,
                           std::uint32_t line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = Zephrane::FormatWideV(format, args);
  va_end(args);
  Log(sourceFile, function, line, level, text.c_str());
}

std::uint32_t RecordingLogger::Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                   std::uint32_t level, const wchar_t* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back({level, sourceFile, function, line, message});
  return 0;
}

RecordingLogger& TestLog() {
  IsLogLevelEnabled(LOG_LEVEL_NORMAL);
  return *g_recordingLogger;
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
