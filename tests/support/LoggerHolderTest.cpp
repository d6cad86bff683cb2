// The process logger's holder and the support library's handler, with a builder of the test's own in place of the
// default one.
#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/CLoggingIf.h"
#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggerHolder.h"
#include "support/zephrane/Logging/internal_logging.h"
#include "tests/harness/ChildTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One Log call's arguments, copied into owning strings so they outlive the caller's buffers.
struct Written {
  std::uint32_t level;
  std::wstring sourceFile;
  std::wstring function;
  std::uint32_t line;
  std::wstring message;
};

// A back end whose Register and Log codes the test chooses; it keeps what Log is given.
class ScriptedLogger final : public ETWLogging::CLoggingIf {
 public:
  // destroyed may be null. When it is set, the destructor raises it, which is how the child case
  // sees that releasing the process logger deleted this object.
  explicit ScriptedLogger(bool* destroyed) : destroyed_(destroyed) {}
  ~ScriptedLogger() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  std::uint32_t Initialize(const wchar_t*, HINSTANCE, const wchar_t*, ETWLogging::LoggingConfigListenerIf*) override {
    return 0;
  }
  // Counts each call and returns the code the test chose; a nonzero code makes the holder drop the
  // record and return that code.
  std::uint32_t Register() override {
    ++registerCalls;
    return registerCode;
  }
  std::uint32_t Uninitialize() override { return 0; }
  void SetEnabled(bool) override {}
  bool IsEnabled() override { return true; }
  void LogV(std::uint32_t, const wchar_t*, const wchar_t*, std::uint32_t, const wchar_t*, ...) override {}
  // Keeps the record and returns logCode, which the holder passes back to its own caller, e.g. 33.
  std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line, std::uint32_t level,
                    const wchar_t* message) override {
    written.push_back({level, sourceFile, function, line, message});
    return logCode;
  }
  // A threshold of 4 passes 4 and above and refuses 3; the default of 1 passes every level from 1
  // up.
  bool IsLevelEnabled(std::uint32_t level) override { return level >= threshold; }
  void SetMaxEntries(std::uint32_t) override {}
  std::uint32_t GetMaxEntries() override { return 0; }
  void SetMaxSize(std::uint32_t) override {}
  std::uint32_t GetMaxSize() override { return 0; }
  void SetSeverity(std::uint32_t) override {}
  std::uint32_t GetSeverity() override { return threshold; }
  // Both return a constant and count nothing; the destroyed flag, not these, shows when the object
  // goes.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }

  // Public so a test can change the codes and the threshold after the builder has handed the
  // logger over.
  std::uint32_t registerCode = 0;
  std::uint32_t logCode = 0;
  std::uint32_t threshold = 1;
  int registerCalls = 0;
  std::vector<Written> written;

 private:
  bool* destroyed_;
};

// What the builder was asked, and which of its two operations succeed.
struct BuildScript {
  // Which build operation succeeds; a failing one makes no logger and records no arguments.
  bool extendedSucceeds = true;
  bool plainSucceeds = true;
  // Counted on every call, whether the build succeeds or not.
  int extendedCalls = 0;
  int plainCalls = 0;
  // The arguments the last successful build saw; null strings are stored as "<null>", and a
  // mechanism of -1 means no build was recorded.
  std::wstring configName;
  std::wstring groupName;
  HINSTANCE moduleInstance = nullptr;
  std::wstring hostName;
  std::int32_t mechanism = -1;
  // The logger made last; the holder that received it owns it.
  ScriptedLogger* built = nullptr;
  // Handed to each new logger so that its deletion can be observed.
  bool* builtDestroyed = nullptr;
};

// Shared by the builder and the tests; SetUp resets it to these defaults for each case.
BuildScript g_script;

std::wstring TextOf(const wchar_t* text) { return text != nullptr ? text : L"<null>"; }

class ScriptedLogBuilder final : public ETWLogging::CLogBuilderIf_ex {
 public:
  // The plain operation has no config name, so Make records "<null>" for it; && stops at a
  // scripted failure before Make runs.
  bool Build(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName, std::int32_t mechanism,
             ETWLogging::CLoggingIf** out, Zephrane::CRegKey*) override {
    ++g_script.plainCalls;
    return g_script.plainSucceeds && Make(nullptr, groupName, moduleInstance, hostName, mechanism, out);
  }
  // Counted before the scripted result is applied, so a failed extended build still shows one
  // call.
  bool Build_ex(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                const wchar_t* hostName, std::int32_t mechanism, ETWLogging::CLoggingIf** out,
                Zephrane::CRegKey*) override {
    ++g_script.extendedCalls;
    return g_script.extendedSucceeds && Make(configName, groupName, moduleInstance, hostName, mechanism, out);
  }

 private:
  // Records the arguments and creates the logger; ownership passes through *out to the caller.
  static bool Make(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                   const wchar_t* hostName, std::int32_t mechanism, ETWLogging::CLoggingIf** out) {
    g_script.configName = TextOf(configName);
    g_script.groupName = TextOf(groupName);
    g_script.moduleInstance = moduleInstance;
    g_script.hostName = TextOf(hostName);
    g_script.mechanism = mechanism;
    g_script.built = new ScriptedLogger(g_script.builtDestroyed);
    *out = g_script.built;
    return true;
  }
};

// Returned by GetDefaultLogBuilder below, so every holder in this program builds through it.
ScriptedLogBuilder g_builder;

// A non-null handle value that the script only stores and compares.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x400000);

class LoggerHolderTest : public ::testing::Test {
 protected:
  void SetUp() override { g_script = BuildScript{}; }
};

// Given all five parts, Init calls Build_ex once and never calls Build, and a record then reaches
// the built logger.
TEST_F(LoggerHolderTest, TheExtendedBuildGetsTheWholeIdentity) {
  ETWLogging::LoggerHolder holder;
  holder.Init(L"Config", L"Group", kModule, L"Host", 1);
  EXPECT_EQ(g_script.extendedCalls, 1);
  EXPECT_EQ(g_script.plainCalls, 0);
  EXPECT_EQ(g_script.configName, L"Config");
  EXPECT_EQ(g_script.groupName, L"Group");
  EXPECT_EQ(g_script.moduleInstance, kModule);
  EXPECT_EQ(g_script.hostName, L"Host");
  EXPECT_EQ(g_script.mechanism, 1);
  ASSERT_NE(g_script.built, nullptr);
  EXPECT_EQ(holder.Log(L"Src", L"Ns::f", 5, 4, L"kept"), 0u);
  EXPECT_EQ(g_script.built->written.size(), 1u);
}

// When Build_ex fails, Init falls back to Build once with the same group, and the null host
// arrives as null.
TEST_F(LoggerHolderTest, APlainBuildStandsInWhenTheExtendedOneFails) {
  g_script.extendedSucceeds = false;
  ETWLogging::LoggerHolder holder;
  holder.Init(L"Config", L"Group", kModule, nullptr, 0);
  EXPECT_EQ(g_script.extendedCalls, 1);
  EXPECT_EQ(g_script.plainCalls, 1);
  EXPECT_EQ(g_script.groupName, L"Group");
  EXPECT_EQ(g_script.hostName, L"<null>");
  ASSERT_NE(g_script.built, nullptr);
  EXPECT_EQ(holder.Log(L"Src", L"Ns::f", 5, 4, L"kept"), 0u);
  EXPECT_EQ(g_script.built->written.size(), 1u);
}

// With both operations failing, Init still tries each once. The holder then returns 1627 from Log
// and passes no level from 0 to 6.
TEST_F(LoggerHolderTest, WithoutABackEndNothingIsWrittenAndNoLevelPasses) {
  g_script.extendedSucceeds = false;
  g_script.plainSucceeds = false;
  ETWLogging::LoggerHolder holder;
  holder.Init(nullptr, L"Group", nullptr, nullptr, 0);
  EXPECT_EQ(g_script.plainCalls, 1);
  EXPECT_EQ(holder.Log(L"Src", L"Ns::f", 5, 4, L"dropped"), 1627u);
  for (std::uint32_t level = 0; level <= 6; ++level) EXPECT_FALSE(holder.IsLevelEnabled(level)) << level;
}

// Register runs before every record, not once in Init: after two records, registerCalls is 2. With
// registerCode 1460 the record is dropped and 1460 is returned. With 0 the record is written with
// its arguments unchanged and logCode comes back.
TEST_F(LoggerHolderTest, EveryRecordRegistersFirstAndAFailedRegistrationDropsIt) {
  ETWLogging::LoggerHolder holder;
  holder.Init(nullptr, L"Group", nullptr, nullptr, 0);
  ASSERT_NE(g_script.built, nullptr);
  ScriptedLogger& logger = *g_script.built;

  logger.registerCode = 1460;
  EXPECT_EQ(holder.Log(L"Src", L"Ns::f", 5, 4, L"dropped"), 1460u);
  EXPECT_TRUE(logger.written.empty());

  logger.registerCode = 0;
  logger.logCode = 33;
  EXPECT_EQ(holder.Log(L"Src", L"Ns::Class::f", 77, 2, L"written"), 33u);
  EXPECT_EQ(logger.registerCalls, 2);
  ASSERT_EQ(logger.written.size(), 1u);
  EXPECT_EQ(logger.written[0].level, 2u);
  EXPECT_EQ(logger.written[0].sourceFile, L"Src");
  EXPECT_EQ(logger.written[0].function, L"Ns::Class::f");
  EXPECT_EQ(logger.written[0].line, 77u);
  EXPECT_EQ(logger.written[0].message, L"written");

  // The holder's level test follows the back end's threshold.
  logger.threshold = 4;
  EXPECT_FALSE(holder.IsLevelEnabled(3));
  EXPECT_TRUE(holder.IsLevelEnabled(4));
}

// Keeps only the levels it is handed, to show which handler receives the support library's
// records.
class RecordingHandler final : public Zephrane::ILoggingHandler {
 public:
  void Handle(std::uint32_t level, const wchar_t*, const wchar_t*, std::uint32_t, const wchar_t*) override {
    levels.push_back(level);
  }
  std::vector<std::uint32_t> levels;
};

// The process logger is made once per process: the whole story runs in one case, in a child process of its own, so
// that this program can be run again in the same process (repeated, shuffled or filtered); no other case of this
// program makes it.
TEST(LoggerHolderProcessTest, TheProcessLoggerTakesTheSupportLibrarysRecordsUntilItIsReleased) {
  // Passes when the disabled case below passes in a child process.
  EXPECT_TRUE(test::PassesInChildProcess(L"LoggerHolderTest.DISABLED_TheProcessLoggerInTheChild"));
}

TEST_F(LoggerHolderTest, DISABLED_TheProcessLoggerInTheChild) {
  bool destroyed = false;
  // The flag must be in place before GetLogger builds the logger, since the builder hands it to
  // the new object.
  g_script.builtDestroyed = &destroyed;
  ASSERT_NE(ETWLogging::GetLogger(nullptr, L"Group", nullptr, nullptr, 0), nullptr);
  ASSERT_NE(g_script.built, nullptr);
  ScriptedLogger& logger = *g_script.built;

  // Support library levels 0 and 1 are "Normal", 2 "Error", any other "Warning".
  const std::uint32_t levels[] = {0, 1, 2, 3, 7};
  for (const std::uint32_t level : levels) {
    Zephrane::CLogger::Log(level, L"Logging\\internal_logging", L"Zephrane::Some::function", 40 + level, L"%s %d",
                           L"level", static_cast<int>(level));
  }
  ASSERT_EQ(logger.written.size(), 5u);
  const std::uint32_t expected[] = {1, 1, 4, 2, 2};
  for (std::size_t i = 0; i < logger.written.size(); ++i) {
    const Written& record = logger.written[i];
    EXPECT_EQ(record.level, expected[i]) << levels[i];
    EXPECT_EQ(record.sourceFile, L"Logging\\internal_logging");
    EXPECT_EQ(record.function, L"Zephrane::Some::function");
    EXPECT_EQ(record.line, 40 + levels[i]);
    EXPECT_EQ(record.message, L"level " + std::to_wstring(levels[i]));
  }

  // Released, the holder gives its handler back to the support library, deletes the back end and logs no more.
  ETWLogging::ReleaseLogger();
  // ReleaseLogger deleted the back end and unpublished the holder, and the process-wide level test
  // now fails even for Critical.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ETWLogging::PublishedLogger(), nullptr);
  EXPECT_FALSE(IsLogLevelEnabled(LOG_LEVEL_CRITICAL));
  RecordingHandler other;
  // With the holder released, another handler can register (the call returns 0). A level-2 record
  // then reaches it as level 2, unmapped, and unregistering it also returns 0.
  EXPECT_EQ(Zephrane::CLogger::RegisterHandler(&other), 0u) << "the process logger's handler is still registered";
  Zephrane::CLogger::Log(2, L"File", L"Function", 1, L"to the other handler");
  EXPECT_EQ(other.levels, std::vector<std::uint32_t>{2});
  EXPECT_EQ(Zephrane::CLogger::UnregisterHandler(&other), 0u);
}

}  // namespace

namespace ETWLogging {

// This program's own definition, so GetLogger and Init build through the scripted builder;
// releasing it does nothing, because g_builder is a static object.
CLogBuilderIf_ex* GetDefaultLogBuilder() { return &g_builder; }

void ReleaseDefaultLogBuilder() {}

}  // namespace ETWLogging
